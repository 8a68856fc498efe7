/*
 * Gives a handler its view of one request. The constructor decodes the path, parses the query and
 * looks up the session, while the form waits for its first use. Whenever a session is made or
 * renewed, session_ and the answer's cookie change together, so both name the same session.
 */
#include "web/http/request_context.h"

namespace web {

std::string CookieValue(const std::string& cookie_header, const std::string& name) {
  std::string_view rest = cookie_header;
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!piece.empty() && piece.front() == ' ')
      piece.remove_prefix(1);
    size_t eq = piece.find('=');
    // The name must match exactly and the first match wins. Only the first "=" splits, so "a=b=c"
    // gives "b=c".
    if (eq != std::string_view::npos && piece.substr(0, eq) == name)
      return std::string(piece.substr(eq + 1));
  }
  return {};
}

RequestContext::RequestContext(const HttpRequest& request, HttpResponse& response,
                               SessionStore& sessions)
    : request_(request), response_(response), sessions_(sessions) {
  decoded_path_ = PercentDecode(request.Path(), false);
  query_ = FormData::Parse(request.QueryString());
  std::string id = CookieValue(request.Header("Cookie"), SessionStore::kCookieName);
  session_ = sessions_.Find(id);
}

void RequestContext::SetCookie(const std::string& id) {
  std::string cookie =
      std::string(SessionStore::kCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
  // Secure is added only under TLS, since a browser does not send such a cookie back over plain
  // HTTP.
  if (request_.secure)
    cookie += "; Secure";
  response_.Set("Set-Cookie", cookie);
}

std::shared_ptr<Session> RequestContext::EnsureSession() {
  // A session that was found keeps its cookie; only a new one puts Set-Cookie on the answer.
  if (!session_) {
    session_ = sessions_.Create();
    SetCookie(session_->Id());
  }
  return session_;
}

std::shared_ptr<Session> RequestContext::RenewSession() {
  session_ = session_ ? sessions_.Renew(session_) : sessions_.Create();
  SetCookie(session_->Id());
  return session_;
}

const FormData& RequestContext::Form() {
  // The parsed form stays in form_, so the returned reference lives as long as the context.
  if (!form_)
    form_ = FormData::Parse(request_.body);
  return *form_;
}

std::string RequestContext::RemoteAddress() const {
  const std::string& endpoint = request_.remote_endpoint;
  // An IPv6 address contains colons itself and so comes in brackets: "[abc]:80" gives "abc".
  // Otherwise the last colon starts the port.
  if (!endpoint.empty() && endpoint.front() == '[') {
    size_t close = endpoint.find(']');
    return endpoint.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  size_t colon = endpoint.rfind(':');
  return colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
}

}  // namespace web
