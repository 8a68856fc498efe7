#pragma once
// The Azure Blob REST calls, signed with the account's Shared Key, over the host's throttled
// HTTP client. Made from a connection string (AccountName, AccountKey, BlobEndpoint or
// DefaultEndpointsProtocol with EndpointSuffix, or UseDevelopmentStorage=true); no message
// ever repeats the connection string. Thread-safe.
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "host/http_client.h"
#include "storage/Azure/azure_shared_key_signer.h"

namespace storage {

// A failed answer of the service: the HTTP status, the service's code and message.
class AzureRequestFailed : public std::runtime_error {
 public:
  AzureRequestFailed(long status, std::string code, const std::string& message)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}
  long Status() const { return status_; }
  const std::string& Code() const { return code_; }

 private:
  long status_;
  std::string code_;
};

class AzureBlobClient {
 public:
  AzureBlobClient(const std::string& connection_string, std::unique_ptr<host::HttpClient> http);

  struct Request {
    std::string method = "GET";
    std::string container;
    std::string blob;                                        // empty: the container itself
    std::vector<std::pair<std::string, std::string>> query;  // decoded
    host::HttpHeaders headers;
    std::string body;
    std::function<size_t(char*, size_t)> body_source;
    int64_t body_length = -1;
  };
  static Request On(std::string method, std::string container, std::string blob = {});

  host::HttpResponse Send(Request request, const host::HttpBodySink& sink = {},
                          std::stop_token stop = {}) const;
  // Send, then raise AzureRequestFailed for a status of 300 or more.
  host::HttpResponse SendChecked(Request request, std::stop_token stop = {}) const;
  static AzureRequestFailed ErrorOf(const host::HttpResponse& answer, const std::string& body);

  std::string BlobUrl(const std::string& container, const std::string& blob) const;

 private:
  std::string endpoint_;     // scheme://host[:port][/account]
  std::string path_prefix_;  // the endpoint's own path ("/account" on emulators)
  std::unique_ptr<AzureSharedKeySigner> signer_;
  std::unique_ptr<host::HttpClient> http_;
};

}  // namespace storage
