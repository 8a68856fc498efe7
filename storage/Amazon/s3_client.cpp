/*
 * Turns a Request into a signed HTTP call on the configured bucket and turns failed answers into
 * S3Error. Send builds the URL with ObjectUrl, fixes the query order, adds the payload hash and
 * credentials and hands all of it to the HTTP client, whose libcurl signer does the signing.
 * SendChecked adds the status check and relies on ErrorOf for the error. The bucket has to be set
 * before the first call, since each URL contains it.
 */
#include "storage/Amazon/s3_client.h"

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

namespace storage {

// Gives 64 lower-case digits, the form Signature Version 4 expects, with the high half of each
// byte first: 0xAF becomes "af".
std::string Sha256Hex(const char* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "a b/ü" gives "a%20b/%C3%BC"
// with keep_slash and "a%20b%2F%C3%BC" without. Signature Version 4 wants the hex digits in upper
// case.
std::string UriEncode(const std::string& text, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside hex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

S3Client::S3Client(Config config, S3Credentials credentials, std::unique_ptr<host::HttpClient> http)
    : config_(std::move(config)), credentials_(std::move(credentials)), http_(std::move(http)) {
  while (!config_.endpoint.empty() && config_.endpoint.back() == '/')
    config_.endpoint.pop_back();
}

std::string S3Client::ObjectUrl(const std::string& key) const {
  std::string path = key.empty() ? "" : "/" + UriEncode(key, true);
  if (config_.path_style)
    return config_.endpoint + "/" + UriEncode(bucket_, false) + path;
  auto scheme_end = config_.endpoint.find("://");
  std::string scheme = config_.endpoint.substr(0, scheme_end + 3);
  return scheme + bucket_ + "." + config_.endpoint.substr(scheme_end + 3) + path;
}

host::HttpResponse S3Client::Send(Request request, const host::HttpBodySink& sink,
                                  std::stop_token stop) const {
  host::HttpRequest http;
  http.method = request.method;
  http.url = ObjectUrl(request.key);
  // The signer wants the query in canonical order.
  std::sort(request.query.begin(), request.query.end());
  for (size_t i = 0; i < request.query.size(); ++i) {
    // A parameter without a value keeps its equals sign ("uploads="), as the canonical query has
    // it.
    http.url += (i == 0 ? "?" : "&") + request.query[i].first + "=" + request.query[i].second;
  }
  http.headers = std::move(request.headers);
  // Must be computed before body is moved away below. A body_source is not read here, so a caller
  // that streams has to set payload_hash; otherwise the hash would be that of the empty body.
  std::string hash = request.payload_hash.empty()
                         ? Sha256Hex(request.body.data(), request.body.size())
                         : request.payload_hash;
  http.headers.emplace_back("x-amz-content-sha256", hash);
  // Temporary credentials are valid only together with their token, which has to be among the
  // headers before the request is signed.
  if (!credentials_.session_token.empty()) {
    http.headers.emplace_back("x-amz-security-token", credentials_.session_token);
  }
  http.body = std::move(request.body);
  http.body_source = std::move(request.body_source);
  http.body_length = request.body_length;
  http.aws_sigv4 = "aws:amz:" + config_.region + ":s3";
  http.aws_access_key = credentials_.access_key;
  http.aws_secret_key = credentials_.secret_key;
  return http_->Send(http, sink, stop);
}

S3Error S3Client::ErrorOf(const host::HttpResponse& answer, const std::string& body) {
  pugi::xml_document document;
  // A body that is not XML, or has no Error root, falls through to the status below.
  if (!body.empty() && document.load_buffer(body.data(), body.size())) {
    pugi::xml_node error = document.child("Error");
    if (error) {
      return S3Error(error.child_value("Code"), error.child_value("Message"), answer.status);
    }
  }
  // Answers without a body (HEAD) carry only their status.
  switch (answer.status) {
    case 404:
      return S3Error("NotFound", "Not Found", answer.status);
    case 403:
      return S3Error("Forbidden", "Forbidden", answer.status);
    case 400:
      return S3Error("BadRequest", "Bad Request", answer.status);
    default:
      // The code stays empty here, so callers that compare codes match none of theirs.
      return S3Error("", "The S3 service answered with status " + std::to_string(answer.status),
                     answer.status);
  }
}

host::HttpResponse S3Client::SendChecked(Request request, std::stop_token stop) const {
  host::HttpResponse answer = Send(std::move(request), {}, stop);
  // Redirects and 304 count as failures too.
  if (answer.status >= 300)
    throw ErrorOf(answer, answer.body);
  return answer;
}

}  // namespace storage
