#pragma once
// One HTTP request and its answer as the console's handlers see them: plain values with no
// socket behind them, so that handlers, the router and the fuzz targets run without a network.
// Header names compare without regard to case.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct HttpRequest {
  std::string method;  // upper case as received: "GET", "POST", ...
  std::string target;  // as received: path and query
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  HttpHeaders headers;
  std::string body;
  std::string remote_endpoint;  // "address:port" of the client
  bool secure = false;          // arrived over TLS

  // The target before "?", still percent-encoded.
  std::string_view Path() const;
  // The target after the first "?", empty when none.
  std::string_view QueryString() const;
  // The first value of the header, empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  // False for answers that must never be compressed (those that carry the form key: a
  // compressed secret beside attacker-chosen text leaks through its length).
  bool compressible = true;

  // Replaces every header of that name.
  void Set(std::string_view name, std::string value);
  bool Has(std::string_view name) const;
  std::string Get(std::string_view name) const;
};

}  // namespace web
