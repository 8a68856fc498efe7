/*
 * Collects an area's routes and finds the one for a request. Both Register functions build a Route
 * with their own kind of handler and hand it to Add, which checks and stores it. Find goes through
 * the routes in the order of registration, so the first fit wins.
 */
#include "web/http/web_api_module.h"

#include <stdexcept>

namespace web {

namespace {

bool VerbMatches(RouteVerb verb, const std::string& method) {
  switch (verb) {
    case RouteVerb::Any:
      return true;
    // A route for GET answers HEAD as well.
    case RouteVerb::Get:
      return method == "GET" || method == "HEAD";
    case RouteVerb::Post:
      return method == "POST";
  }
  return false;
}

bool IsLiteralPath(const std::string& path) {
  // "/" alone is refused too, since a path needs at least two characters.
  if (path.size() < 2 || path[0] != '/')
    return false;
  for (char c : path) {
    // Below 0x21 lie the space and the control characters. Without the cast, bytes from 0x80 up
    // would count as negative where char is signed and be refused as well.
    if (c == '{' || c == '}' || c == '?' || c == '*' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x21)
      return false;
  }
  return true;
}

}  // namespace

void WebApiModule::Add(Route route) {
  // Find hands out pointers into routes_, which a later push_back could leave dangling; refusing
  // additions after Lock keeps them valid.
  if (locked_)
    throw std::logic_error("Routes cannot be registered once the web server has started.");
  if (!route.result && !route.self_writing)
    throw std::invalid_argument("handler");
  if (!IsLiteralPath(route.path))
    throw std::invalid_argument("The route path '" + route.path + "' is not a literal path.");
  routes_.push_back(std::move(route));
}

void WebApiModule::RegisterControllerRoute(RouteVerb verb, const std::string& path,
                                           std::function<ApiAnswer(RequestContext&)> handler,
                                           RouteEffect effect) {
  Route route;
  route.verb = verb;
  route.path = path;
  route.effect = effect;
  route.result = std::move(handler);
  Add(std::move(route));
}

void WebApiModule::RegisterSelfWritingRoute(RouteVerb verb, const std::string& path,
                                            std::function<void(RequestContext&)> handler,
                                            RouteEffect effect) {
  Route route;
  route.verb = verb;
  route.path = path;
  route.effect = effect;
  route.self_writing = std::move(handler);
  Add(std::move(route));
}

WebApiModule::Match WebApiModule::Find(const std::string& rest, const std::string& method) const {
  Match match;
  for (const Route& route : routes_) {
    if (route.path != rest)
      continue;
    // Noted before the verb is tested: a POST to a path that has only a GET route ends with
    // path_known true and no route. The search goes on because the same path may be registered
    // again for another verb.
    match.path_known = true;
    if (VerbMatches(route.verb, method)) {
      match.route = &route;
      return match;
    }
  }
  return match;
}

}  // namespace web
