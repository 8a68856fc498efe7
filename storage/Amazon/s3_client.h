#pragma once
// The S3 REST calls the provider makes, over the host's throttled HTTP client, signed with
// Signature Version 4 (libcurl's signer; the payload hash is ours). Keys are addressed path
// style (endpoint/bucket/key) or virtual-host style. The secret key stays in this object and
// in libcurl's signer; no message carries it. Thread-safe: calls may overlap.
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "host/http_client.h"

namespace storage {

// An error the S3 service reported: its code ("NoSuchKey"), its message and the HTTP status.
class S3Error : public std::runtime_error {
 public:
  S3Error(std::string code, const std::string& message, long status)
      : std::runtime_error(message), code_(std::move(code)), status_(status) {}
  const std::string& Code() const { return code_; }
  long Status() const { return status_; }

 private:
  std::string code_;
  long status_;
};

struct S3Credentials {
  std::string access_key;
  std::string secret_key;
  std::string session_token;
};

class S3Client {
 public:
  struct Config {
    std::string endpoint;  // scheme://host[:port]
    std::string region = "us-east-1";
    bool path_style = true;
  };
  S3Client(Config config, S3Credentials credentials, std::unique_ptr<host::HttpClient> http);

  // A request on one object (key may be empty for the bucket). query: "name=value" pairs,
  // already percent-encoded. payload_hash: hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
  struct Request {
    std::string method = "GET";
    std::string key;
    std::vector<std::pair<std::string, std::string>> query;
    host::HttpHeaders headers;
    std::string body;
    std::function<size_t(char*, size_t)> body_source;
    int64_t body_length = -1;
    std::string payload_hash;  // empty: the hash of body
  };
  static Request On(std::string method, std::string key) {
    Request request;
    request.method = std::move(method);
    request.key = std::move(key);
    return request;
  }
  // The answer, whatever its status; transport failures raise host::HttpException.
  host::HttpResponse Send(Request request, const host::HttpBodySink& sink = {},
                          std::stop_token stop = {}) const;
  // Send, then raise S3Error for any status of 300 or more.
  host::HttpResponse SendChecked(Request request, std::stop_token stop = {}) const;
  // The S3Error of a failed answer (its XML body, or the status alone for a HEAD).
  static S3Error ErrorOf(const host::HttpResponse& answer, const std::string& body);

  const std::string& Bucket() const { return bucket_; }
  void SetBucket(std::string bucket) { bucket_ = std::move(bucket); }
  std::string ObjectUrl(const std::string& key) const;

 private:
  Config config_;
  S3Credentials credentials_;
  std::unique_ptr<host::HttpClient> http_;
  std::string bucket_;
};

std::string Sha256Hex(const char* data, size_t size);
std::string UriEncode(const std::string& text, bool keep_slash);

}  // namespace storage
