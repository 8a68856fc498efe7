/*
 * Drives the console's API routes without a socket. Building a rig registers the routes on a new
 * router and locks it; each Send then turns plain strings into a request and hands it straight to
 * that router. Envelope reads the JSON out of the answer.
 */
#include "tests/web/support_router.h"

#include <atomic>

#include "web/pages/mock_file_provider.h"
#include "web/routes/static_web_api_routes.h"

namespace web_test {

RouterRig::RouterRig(OverviewSite& site) {
  static std::atomic<int> rigs{0};
  int n = ++rigs;
  remote_ = "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + ":40000";
  // The site owns its sessions; the router only borrows them for the test.
  std::shared_ptr<web::SessionStore> sessions(&site.Sessions(), [](web::SessionStore*) {});
  // The session pointer has a deleter that does nothing, so the site must outlive the rig.
  router_ =
      std::make_shared<web::WebRouter>(sessions, std::make_shared<const web::MockFileProvider>());
  web::StaticWebApiRoutes::RegisterAll(*router_);
  router_->Lock();
}

web::HttpResponse RouterRig::Send(const std::string& method, const std::string& target,
                                  const std::shared_ptr<web::Session>& session,
                                  const std::string& body, const std::string& headers) {
  web::HttpRequest request;
  request.method = method;
  request.target = target;
  request.body = body;
  request.remote_endpoint = remote_;
  request.headers.emplace("Host", "127.0.0.1:2000");
  if (!body.empty() && headers.find("Content-Type:") == std::string::npos)
    request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  if (session)
    request.headers.emplace("Cookie", std::string("__session=") + session->Id());
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    // Without a further separator the length is npos, which takes the rest of the string.
    std::string line = headers.substr(start, end == std::string::npos ? end : end - start);
    size_t colon = line.find(':');
    // The value starts two characters after the first colon, so a header needs exactly ": " there;
    // later colons stay in the value.
    if (colon != std::string::npos)
      request.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    if (end == std::string::npos)
      break;
    start = end + 2;
  }
  web::HttpResponse response;
  router_->Handle(request, response);
  return response;
}

nlohmann::json RouterRig::Envelope(const web::HttpResponse& response) {
  if (response.Get("Content-Type").find("application/json") == std::string::npos)
    return nullptr;
  // Malformed JSON gives a discarded value, which is not null, instead of an exception.
  return nlohmann::json::parse(response.body, nullptr, false);
}

}  // namespace web_test
