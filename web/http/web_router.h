#pragma once
// The console's one route table: the web-API modules in their order, then the embedded static
// files at "/static", the user photos and the pages at "/". Turns every request into its answer
// without touching a socket, so the fuzz target and the protocol tests drive the same code.
// Refuses, before any handler runs: a request whose Origin or Sec-Fetch-Site names another
// site, and, once a session is signed in, an API request without its X-CSRF-Token (but the GETs
// that change nothing).
#include <memory>
#include <string>
#include <vector>

#include "web/http/http_message.h"
#include "web/http/web_api_module.h"
#include "web/session/session_store.h"

namespace web {

class MockFileProvider;

class WebRouter {
 public:
  WebRouter(std::shared_ptr<SessionStore> sessions, std::shared_ptr<const MockFileProvider> pages);

  // Modules are offered the request in the order they were added.
  WebApiModule& AddModule(const std::string& base_path);
  // No route may be added afterwards.
  void Lock();

  // Never throws: a handler's failure is answered with status 500.
  void Handle(const HttpRequest& request, HttpResponse& response) const;
  // The embedded static files alone, which never block: the server answers them on its I/O
  // threads. False for any other request. Never throws.
  bool HandleStaticInline(const HttpRequest& request, HttpResponse& response) const;

  SessionStore& Sessions() const { return *sessions_; }

 private:
  bool HandleApi(const HttpRequest& request, HttpResponse& response, RequestContext& context) const;
  bool HandleStatic(const HttpRequest& request, HttpResponse& response,
                    const std::string& decoded_path) const;
  bool HandlePage(HttpResponse& response, RequestContext& context) const;

  std::shared_ptr<SessionStore> sessions_;
  std::shared_ptr<const MockFileProvider> pages_;
  std::vector<std::unique_ptr<WebApiModule>> modules_;
};

// True when the Origin and Sec-Fetch-Site headers, where present, name this very site.
bool IsSameSiteRequest(const HttpRequest& request);
// A path that names something outside its folder: "..", a backslash, a NUL or control
// character in the decoded path, or an encoded "/" or "\" in the raw one.
bool IsHostilePath(std::string_view raw_path, std::string_view decoded_path);

}  // namespace web
