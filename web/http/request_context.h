#pragma once
// What a handler knows of the request it serves: the request, the answer it fills, the browser
// session and the parsed query and form. One per request, used by one thread at a time.
#include <memory>
#include <optional>
#include <string>

#include "web/http/form_data.h"
#include "web/http/http_message.h"
#include "web/session/session_store.h"

namespace web {

class RequestContext {
 public:
  // `sessions` must outlive the context. The session named by the request's cookie, if live,
  // is looked up at once.
  RequestContext(const HttpRequest& request, HttpResponse& response, SessionStore& sessions);

  const HttpRequest& Request() const { return request_; }
  HttpResponse& Response() { return response_; }
  SessionStore& Sessions() { return sessions_; }

  // The request's live session; none when it brought no (live) cookie.
  const std::shared_ptr<Session>& CurrentSession() const { return session_; }
  // The live session, made (with its cookie on the answer) when the request has none.
  std::shared_ptr<Session> EnsureSession();
  // A new id for the session (made when none), the cookie set anew: sign-in and sign-out.
  std::shared_ptr<Session> RenewSession();

  // The request path, percent-decoded, without the query.
  const std::string& DecodedPath() const { return decoded_path_; }
  const FormData& Query() const { return query_; }
  // The body read as a URL-encoded form, whatever its content type; parsed once.
  const FormData& Form();
  // The client's address and port as "address:port".
  const std::string& RemoteEndpoint() const { return request_.remote_endpoint; }
  // The client's address alone.
  std::string RemoteAddress() const;

 private:
  void SetCookie(const std::string& id);

  const HttpRequest& request_;
  HttpResponse& response_;
  SessionStore& sessions_;
  std::shared_ptr<Session> session_;
  std::string decoded_path_;
  FormData query_;
  std::optional<FormData> form_;
};

// The value of the cookie of that name in a Cookie header, empty when absent.
std::string CookieValue(const std::string& cookie_header, const std::string& name);

}  // namespace web
