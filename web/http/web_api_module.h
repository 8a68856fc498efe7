#pragma once
// One area of the web API at a base path ("/api/account"): its routes by literal path and
// method. Filled while the server is configured, read-only once it serves.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web/http/api_answer.h"
#include "web/http/request_context.h"

namespace web {

enum class RouteVerb { Any, Get, Post };

// A GET that changes nothing needs no CSRF token (a new tab asks for its page information
// before it knows the token).
enum class RouteEffect { Changes, ReadOnly };

struct Route {
  RouteVerb verb = RouteVerb::Any;
  std::string path;
  RouteEffect effect = RouteEffect::Changes;
  // Exactly one of the two is set.
  std::function<ApiAnswer(RequestContext&)> result;
  std::function<void(RequestContext&)> self_writing;
};

class WebApiModule {
 public:
  explicit WebApiModule(std::string base_path) : base_path_(std::move(base_path)) {}

  const std::string& BasePath() const { return base_path_; }
  // std::invalid_argument for a missing handler or a path that is not "/" and a literal;
  // std::logic_error once the module is locked.
  void RegisterControllerRoute(RouteVerb verb, const std::string& path,
                               std::function<ApiAnswer(RequestContext&)> handler,
                               RouteEffect effect = RouteEffect::Changes);
  void RegisterSelfWritingRoute(RouteVerb verb, const std::string& path,
                                std::function<void(RequestContext&)> handler,
                                RouteEffect effect = RouteEffect::Changes);
  void Lock() { locked_ = true; }

  struct Match {
    const Route* route = nullptr;  // none with path_known: 405
    bool path_known = false;
  };
  // `rest` is the path below the base path.
  Match Find(const std::string& rest, const std::string& method) const;
  const std::vector<Route>& Routes() const { return routes_; }

 private:
  void Add(Route route);

  std::string base_path_;
  std::vector<Route> routes_;
  bool locked_ = false;
};

}  // namespace web
