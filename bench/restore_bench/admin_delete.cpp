#include "bench/restore_bench/admin_delete.h"

#include <stdexcept>

#include "host/http_client.h"

namespace restore_bench {

void AdminDelete(const std::string& base_url, const std::string& route) {
  host::HttpClientOptions options;
  options.proxy = host::WebProxy{};
  options.overall_timeout = std::chrono::seconds(60);
  host::HttpClient client(options);
  host::HttpRequest request;
  request.method = "DELETE";
  request.url = base_url + "/__admin/" + route;
  const host::HttpResponse response = client.Send(request);
  if (response.status != 200)
    throw std::runtime_error("fake admin DELETE " + route + ": " + std::to_string(response.status) +
                             " " + response.body.substr(0, 300));
}

}  // namespace restore_bench
