/*
 * Sends single requests to the console and turns unexpected answers into exceptions. SignIn posts
 * the login form and takes two things from the answer, the session cookie and the form key;
 * PostForm sends both back with each later form. Both methods check the reply through Envelope,
 * while Get returns the response unchecked, whatever its status.
 */
#include "bench/web_bench/console_client.h"

#include <cctype>
#include <stdexcept>

namespace web_bench {
namespace {

host::HttpClientOptions DirectOptions() {
  host::HttpClientOptions options;
  options.proxy = host::WebProxy{};  // loopback, never through a proxy
  options.follow_redirects = false;
  options.overall_timeout = std::chrono::seconds(30);
  return options;
}

// Checks only the HTTP status and that the body is a JSON object. The envelope's own `code` is
// left to the caller: SignIn insists on 200, PostForm passes it on.
nlohmann::json Envelope(const host::HttpResponse& response, const std::string& path) {
  if (response.status != 200)
    throw std::runtime_error(path + " answered HTTP " + std::to_string(response.status));
  // With exceptions off, bad JSON gives a discarded value, so the error below can quote the body.
  nlohmann::json envelope = nlohmann::json::parse(response.body, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object())
    throw std::runtime_error(path + " answered no JSON envelope: " + response.body);
  return envelope;
}

}  // namespace

std::string FormEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The bytes must be unsigned: a negative value is not valid for isalnum and would give a wrong
  // index into kHex. For example '@', 0x40, becomes "%40".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

ConsoleClient::ConsoleClient(std::string base_url)
    : base_url_(std::move(base_url)), client_(DirectOptions()) {}

SignedIn ConsoleClient::SignIn(const std::string& email, const std::string& password) {
  host::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/account/Login";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "email=" + FormEncoded(email) + "&password=" + FormEncoded(password);
  host::HttpResponse response = client_.Send(request);
  nlohmann::json envelope = Envelope(response, "Login");
  if (envelope.value("code", 0) != 200)
    throw std::runtime_error("the sign-in was refused: " + response.body);
  SignedIn session;
  session.form_key = envelope["data"].value("encryptionKey", "");
  std::string cookie = response.Header("set-cookie").value_or("");
  // Keeps the name and value without the attributes: "__session=abc; Path=/" becomes
  // "__session=abc". Without a ';' the whole header is kept.
  session.cookie = cookie.substr(0, cookie.find(';'));
  if (session.form_key.empty() || session.cookie.rfind("__session=", 0) != 0)
    throw std::runtime_error("the sign-in gave no session: " + response.body);
  return session;
}

nlohmann::json ConsoleClient::PostForm(const std::string& path, const std::string& body,
                                       const SignedIn& session) {
  host::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + path;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Cookie", session.cookie},
                     {"X-CSRF-Token", session.form_key}};
  request.body = body;
  return Envelope(client_.Send(request), path);
}

host::HttpResponse ConsoleClient::Get(const std::string& path, const host::HttpHeaders& headers) {
  host::HttpRequest request;
  request.url = base_url_ + path;
  request.headers = headers;
  return client_.Send(request);
}

}  // namespace web_bench
