#pragma once
// The console's whole route table over plain values: a request in, the answer out, through the
// same router the server runs, with the sessions of an OverviewSite.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/web/support_overview_site.h"
#include "web/http/web_router.h"

namespace web_test {

class RouterRig {
 public:
  explicit RouterRig(OverviewSite& site);

  // `headers` are "Name: value" lines separated by "\r\n".
  web::HttpResponse Send(const std::string& method, const std::string& target,
                         const std::shared_ptr<web::Session>& session = nullptr,
                         const std::string& body = {}, const std::string& headers = {});
  // The envelope of an API answer (HTTP 200 with JSON), or null when it is not one.
  static nlohmann::json Envelope(const web::HttpResponse& response);

  web::WebRouter& Router() { return *router_; }

 private:
  std::shared_ptr<web::WebRouter> router_;
  // Each rig is a client of its own, so that the sign-in throttle of one test spares the next.
  std::string remote_;
};

}  // namespace web_test
