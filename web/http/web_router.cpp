/*
 * Answers a request by trying the API modules, the embedded static files and the pages in turn.
 * Handle builds one RequestContext for the request, and each step returns false to pass it on or
 * true once the response is written. HandleApi looks for a route, then checks the request's site,
 * then its session token, and only then runs the route. Modules have to be added before requests
 * are served, since the module list is read without a lock.
 */
#include "web/http/web_router.h"

#include <cctype>

#include "catalogue/system_user.h"
#include "host/embedded_resources.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "web/crypto/crypto_string.h"
#include "web/http/error_pages.h"
#include "web/http/gzip.h"
#include "web/http/log_text.h"
#include "web/http/response_headers.h"
#include "web/pages/mime_types.h"
#include "web/pages/mock_file_provider.h"
#include "web/pages/static_files.h"

namespace web {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void WriteJson(HttpResponse& response, std::string json) {
  response.status = 200;
  response.Set("Content-Type", "application/json; charset=utf-8");
  response.body = std::move(json);
}

// A plain string is quoted and escaped here, while JsonText already holds JSON and goes out as it
// stands. JSON put into the string alternative would be encoded twice.
void WriteAnswer(HttpResponse& response, const ApiAnswer& answer) {
  if (std::holds_alternative<std::nullptr_t>(answer))
    WriteJson(response, "null");
  else if (auto* result = std::get_if<WebApiResult>(&answer))
    WriteJson(response, result->ToJson());
  else if (auto* text = std::get_if<std::string>(&answer))
    WriteJson(response, JsonString(*text));
  else
    WriteJson(response, std::get<JsonText>(answer).text);
}

// The host and port of an absolute URL ("https://a.example:2000/x" → "a.example:2000").
std::string Authority(std::string_view url) {
  size_t scheme = url.find("://");
  // Without "://", as in an Origin of "null", the result is empty and does not match a non-empty
  // Host.
  if (scheme == std::string_view::npos)
    return {};
  std::string_view rest = url.substr(scheme + 3);
  return Lower(rest.substr(0, rest.find('/')));
}

bool IsGetLike(const std::string& method) {
  return method == "GET" || method == "HEAD";
}

void Refuse(HttpResponse& response, const std::string& message) {
  SetNoCacheHeaders(response);
  // WriteJson sets status 200, so the 403 has to be set after it.
  WriteJson(response, WebApiResult(403, message).ToJson());
  response.status = 403;
}

}  // namespace

bool IsSameSiteRequest(const HttpRequest& request) {
  std::string fetch_site = Lower(request.Header("Sec-Fetch-Site"));
  // Browsers send "none" for a navigation the user starts. "same-site", which covers sibling
  // subdomains, is refused just like "cross-site".
  if (!fetch_site.empty() && fetch_site != "same-origin" && fetch_site != "none")
    return false;
  std::string origin = request.Header("Origin");
  if (origin.empty())
    return true;
  return Authority(origin) == Lower(request.Header("Host"));
}

bool IsHostilePath(std::string_view raw_path, std::string_view decoded_path) {
  // Decoding turns %2f into an ordinary "/", so an encoded separator can be recognised in the raw
  // path alone. Lowering the text first catches %2F too.
  std::string raw = Lower(raw_path);
  if (raw.find("%2f") != std::string::npos || raw.find("%5c") != std::string::npos)
    return true;
  for (char c : decoded_path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7f)
      return true;
  }
  size_t start = 0;
  // Whole segments are compared: "/a/../b" is refused at its "..", while "/a..b" passes. After a
  // trailing "/", start equals the size and the last segment is empty.
  while (start <= decoded_path.size()) {
    size_t end = decoded_path.find('/', start);
    std::string_view segment = decoded_path.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == ".." || segment == ".")
      return true;
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return false;
}

WebRouter::WebRouter(std::shared_ptr<SessionStore> sessions,
                     std::shared_ptr<const MockFileProvider> pages)
    : sessions_(std::move(sessions)), pages_(std::move(pages)) {}

WebApiModule& WebRouter::AddModule(const std::string& base_path) {
  // Each module has its own allocation, so the returned reference stays valid when the vector
  // grows.
  modules_.push_back(std::make_unique<WebApiModule>(base_path));
  return *modules_.back();
}

void WebRouter::Lock() {
  for (auto& module : modules_)
    module->Lock();
}

bool WebRouter::HandleApi(const HttpRequest& request, HttpResponse& response,
                          RequestContext& context) const {
  const std::string& path = context.DecodedPath();
  for (const auto& module : modules_) {
    const std::string& base = module->BasePath();
    // The base must end where a segment ends: with base "/api/user", the path "/api/users" has an
    // "s" at index 9 and is skipped, while "/api/user/x" leaves "/x" for Find.
    if (path.compare(0, base.size(), base) != 0 ||
        (path.size() > base.size() && path[base.size()] != '/'))
      continue;
    WebApiModule::Match match = module->Find(path.substr(base.size()), request.method);
    // The first module whose base matches gives the final answer, even an error; modules added
    // after it are not tried.
    if (!match.route) {
      WriteErrorPage(response, match.path_known ? 405 : 404);
      return true;
    }
    if (!IsSameSiteRequest(request)) {
      Refuse(response, "Requests from other sites are refused.");
      return true;
    }
    const Route& route = *match.route;
    // Both conditions are needed: a ReadOnly route called with POST still has to carry the token,
    // and so does a GET on a route not marked ReadOnly.
    bool exempt = route.effect == RouteEffect::ReadOnly && IsGetLike(request.method);
    if (const auto& session = context.CurrentSession(); !exempt && session) {
      std::optional<std::any> key = session->Get(host::RuvGlobals::SS_EncryptionKey);
      // The pointer form of any_cast gives null for a value of another type instead of throwing,
      // so such a key counts as no key.
      const std::string* expected = key ? std::any_cast<std::string>(&*key) : nullptr;
      const bool has_key = expected && !expected->empty();
      // A signed-in session without its key is refused rather than let through unchecked.
      const bool needs_key = has_key || session->Get(host::RuvGlobals::SS_CurrentUser).has_value();
      // A session holding neither a key nor a user needs no token.
      if (needs_key && (!has_key || !CryptoString::ConstantTimeEquals(
                                        request.Header("X-CSRF-Token"), *expected))) {
        host::GetLogger("WebServer")
            ->warn("Refused a request without its session's security token | Path={} | Remote={}",
                   LogText(path), context.RemoteEndpoint());
        Refuse(response, "This request lacks its security token. Reload the page and try again.");
        return true;
      }
    }
    SetNoCacheHeaders(response);
    if (route.result) {
      WriteAnswer(response, route.result(context));
    } else {
      route.self_writing(context);
    }
    return true;
  }
  return false;
}

bool WebRouter::HandleStatic(const HttpRequest& request, HttpResponse& response,
                             const std::string& decoded_path) const {
  static const std::string kPrefix = "/static/";
  if (decoded_path.compare(0, kPrefix.size(), kPrefix) != 0)
    return false;
  // One is taken off the prefix length to keep the slash: "/static/js/a.js" becomes "/js/a.js".
  std::optional<std::string> name = StaticResourceName(decoded_path.substr(kPrefix.size() - 1));
  std::optional<std::string_view> content;
  if (name)
    content = host::EmbeddedResources::Find(*name);
  if (!content) {
    WriteErrorPage(response, 404);
    return true;
  }
  response.status = 200;
  response.Set("Content-Type", MimeTypeFor(*name));
  response.Set("Cache-Control", "no-cache");
  // Sent with the plain form as well, so that a shared cache does not hand a gzipped body to a
  // client that cannot read it.
  response.Set("Vary", "Accept-Encoding");
  std::optional<std::string_view> gzipped;
  if (AcceptsGzip(request.Header("Accept-Encoding")))
    gzipped = host::EmbeddedResources::Find(*name + ".gz");
  if (gzipped) {
    response.Set("Content-Encoding", "gzip");
    response.body.assign(gzipped->data(), gzipped->size());
  } else {
    response.body.assign(content->data(), content->size());
  }
  return true;
}

bool WebRouter::HandlePage(HttpResponse& response, RequestContext& context) const {
  if (!pages_)
    return false;
  // Starts empty and is filled from the options and the session's user. Without a user it holds no
  // domains, and MapUrlPath then gives no photo.
  PhotoAccess access;
  auto options = host::RuvGlobals::Options;
  if (options && options->StorageOption())
    access.index_db_path = options->StorageOption()->IndexDBPath;
  if (const auto& session = context.CurrentSession()) {
    std::optional<std::any> user = session->Get(host::RuvGlobals::SS_CurrentUser);
    if (const auto* account = user ? std::any_cast<catalogue::SystemUser>(&*user) : nullptr) {
      if (account->Domains) {
        for (const auto& domain : *account->Domains) {
          if (domain)
            access.domains.push_back(*domain);
        }
      }
    }
  }
  std::optional<PageFile> file = pages_->MapUrlPath(context.DecodedPath(), access);
  if (!file)
    return false;
  response.status = 200;
  response.Set("Content-Type", file->mime_type);
  response.Set("Cache-Control", "no-cache");
  response.body = std::move(file->content);
  return true;
}

bool WebRouter::HandleStaticInline(const HttpRequest& request, HttpResponse& response) const {
  try {
    std::string_view raw = request.Path();
    if (raw.compare(0, 8, "/static/") != 0 || !IsGetLike(request.method))
      return false;
    std::string path = PercentDecode(raw, false);
    if (IsHostilePath(raw, path)) {
      WriteErrorPage(response, 404);
      return true;
    }
    return HandleStatic(request, response, path);
  } catch (const std::exception&) {
    // Drops whatever was half written before the request is reported as not handled.
    response = HttpResponse();
    return false;
  }
}

void WebRouter::Handle(const HttpRequest& request, HttpResponse& response) const {
  try {
    RequestContext context(request, response, *sessions_);
    const std::string& path = context.DecodedPath();
    if (path.compare(0, 5, "/api/") == 0 && HandleApi(request, response, context))
      return;
    if (IsHostilePath(request.Path(), path)) {
      WriteErrorPage(response, 404);
      return;
    }
    if (HandleStatic(request, response, path))
      return;
    // An API path that no module took is left out of this 405 and ends in the 404 below, whatever
    // its method.
    if (!IsGetLike(request.method) && path.compare(0, 5, "/api/") != 0) {
      WriteErrorPage(response, 405);
      return;
    }
    if (HandlePage(response, context))
      return;
    WriteErrorPage(response, 404);
  } catch (const std::exception& error) {
    host::GetLogger("WebServer")
        ->error("Request failed | Path={} | {}", LogText(request.Path()), LogText(error.what()));
    // Clears the status, headers and body that may have been set before the exception.
    response = HttpResponse();
    WriteErrorPage(response, 500);
  }
}

}  // namespace web
