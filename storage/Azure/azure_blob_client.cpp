/*
 * Reads the account, key and endpoint out of a connection string once, then sends Blob REST
 * requests signed with them. Send is the single way out: it builds the URL and the matching path
 * to sign, completes the headers, lets the signer append Authorization and passes the result to
 * the HTTP client. SendChecked adds the status check and raises what ErrorOf makes of the answer.
 * After construction the members are only read.
 */
#include "storage/Azure/azure_blob_client.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>

#include "host/ascii_text.h"
#include "storage/Amazon/s3_client.h"

namespace storage {
namespace {

// The blanks around the names and values of a connection string.
constexpr std::string_view kSettingBlanks = " \t\r\n";

// Sent and signed as x-ms-version; the rules for the text to sign depend on it, so a change here
// has to be checked against the signer.
constexpr const char* kVersion = "2021-08-06";
// The publicly documented account key of the local storage emulator, used only for
// UseDevelopmentStorage=true without an AccountKey.
constexpr const char* kDevelopmentKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

}  // namespace

// Raises std::invalid_argument for a string it cannot use. Names are compared in lower case, and a
// name given twice keeps its last value.
AzureBlobClient::AzureBlobClient(const std::string& connection_string,
                                 std::unique_ptr<host::HttpClient> http)
    : http_(std::move(http)) {
  std::map<std::string, std::string> parts;
  size_t start = 0;
  while (start < connection_string.size()) {
    size_t end = connection_string.find(';', start);
    // On the last part end is npos, and substr cuts the huge count down to the rest of the string.
    std::string pair = connection_string.substr(start, end - start);
    // Only the first equals sign splits, so the padding of a Base64 key survives:
    // "AccountKey=YWI=" gives the value "YWI=".
    auto equals = pair.find('=');
    if (equals != std::string::npos) {
      parts[host::LowerAscii(host::TrimAny(pair.substr(0, equals), kSettingBlanks))] =
          host::TrimAny(pair.substr(equals + 1), kSettingBlanks);
    } else if (!host::TrimAny(pair, kSettingBlanks).empty()) {
      throw std::invalid_argument("The connection string is malformed: a part is not key=value.");
    }
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  // Fills only the gaps, so explicit settings win over the emulator's defaults.
  if (host::LowerAscii(parts["usedevelopmentstorage"]) == "true") {
    parts.try_emplace("accountname", "devstoreaccount1");
    if (parts["accountkey"].empty())
      parts["accountkey"] = kDevelopmentKey;
    if (parts["blobendpoint"].empty())
      parts["blobendpoint"] = "http://127.0.0.1:10000/devstoreaccount1";
  }
  std::string account = parts["accountname"];
  // Needed even with a BlobEndpoint, because the account name is part of the signature.
  if (account.empty())
    throw std::invalid_argument("The connection string names no AccountName.");
  if (parts["accountkey"].empty())
    throw std::invalid_argument("The connection string has no AccountKey.");
  // An explicit endpoint wins over the one put together from protocol, account and suffix.
  endpoint_ = parts["blobendpoint"];
  if (endpoint_.empty()) {
    std::string protocol =
        parts["defaultendpointsprotocol"].empty() ? "https" : parts["defaultendpointsprotocol"];
    std::string suffix =
        parts["endpointsuffix"].empty() ? "core.windows.net" : parts["endpointsuffix"];
    endpoint_ = protocol + "://" + account + ".blob." + suffix;
  }
  while (!endpoint_.empty() && endpoint_.back() == '/')
    endpoint_.pop_back();
  auto scheme = endpoint_.find("://");
  if (scheme == std::string::npos)
    throw std::invalid_argument("The BlobEndpoint is not a URL.");
  auto path = endpoint_.find('/', scheme + 3);
  path_prefix_ = path == std::string::npos ? "" : endpoint_.substr(path);
  signer_ = std::make_unique<AzureSharedKeySigner>(account, parts["accountkey"]);
}

AzureBlobClient::Request AzureBlobClient::On(std::string method, std::string container,
                                             std::string blob) {
  Request request;
  request.method = std::move(method);
  request.container = std::move(container);
  request.blob = std::move(blob);
  return request;
}

// Slashes in the blob name stay as path separators, while one in the container name is escaped.
std::string AzureBlobClient::BlobUrl(const std::string& container, const std::string& blob) const {
  std::string url = endpoint_ + "/" + UriEncode(container, false);
  if (!blob.empty())
    url += "/" + UriEncode(blob, true);
  return url;
}

host::HttpResponse AzureBlobClient::Send(Request request, const host::HttpBodySink& sink,
                                         std::stop_token stop) const {
  // Has to equal the path part of BlobUrl, encoding included, since the service computes the
  // signature from the path it receives. Change both together.
  std::string path = path_prefix_ + "/" + UriEncode(request.container, false);
  if (!request.blob.empty())
    path += "/" + UriEncode(request.blob, true);
  host::HttpRequest http;
  http.method = request.method;
  http.url = BlobUrl(request.container, request.blob);
  for (size_t i = 0; i < request.query.size(); ++i) {
    // The query is encoded for the URL only; the signer gets the decoded pairs.
    http.url += (i == 0 ? "?" : "&") + UriEncode(request.query[i].first, false) + "=" +
                UriEncode(request.query[i].second, false);
  }
  // Both headers must be in place before Sign, which covers all x-ms- headers. The date is set
  // anew for each call.
  request.headers.emplace_back("x-ms-date", AzureSharedKeySigner::HttpDateNow());
  request.headers.emplace_back("x-ms-version", kVersion);
  // A streamed body of unknown length has -1 here, which the signer writes as an empty length.
  int64_t length =
      request.body_source ? request.body_length : static_cast<int64_t>(request.body.size());
  bool has_content_type =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const auto& h) { return host::LowerAscii(h.first) == "content-type"; });
  if (!has_content_type && (request.method == "PUT" || request.method == "POST")) {
    // Signed as sent: the HTTP client would otherwise send an empty type of its own.
    request.headers.emplace_back("Content-Type", "application/octet-stream");
  }
  // Sign appends Authorization to request.headers, so the headers may be moved out only
  // afterwards, and nothing signed may change after this point.
  signer_->Sign(request.method, path, request.query, request.headers, length);
  http.headers = std::move(request.headers);
  http.body = std::move(request.body);
  http.body_source = std::move(request.body_source);
  http.body_length = request.body_length;
  return http_->Send(http, sink, stop);
}

AzureRequestFailed AzureBlobClient::ErrorOf(const host::HttpResponse& answer,
                                            const std::string& body) {
  pugi::xml_document document;
  if (!body.empty() && document.load_buffer(body.data(), body.size())) {
    pugi::xml_node error = document.child("Error");
    if (error) {
      // Without a line break find returns npos and the whole message is kept.
      std::string message = error.child_value("Message");
      // The service appends request ids and times on further lines.
      message = message.substr(0, message.find('\n'));
      return AzureRequestFailed(answer.status, error.child_value("Code"), message);
    }
  }
  // Answers without a readable XML body, such as those to HEAD, can still name their code in this
  // header. If it is missing too, the code is empty and the message gives the status alone.
  std::string code = answer.Header("x-ms-error-code").value_or("");
  return AzureRequestFailed(answer.status, code,
                            "The Azure service answered with status " +
                                std::to_string(answer.status) +
                                (code.empty() ? "" : " (" + code + ")"));
}

host::HttpResponse AzureBlobClient::SendChecked(Request request, std::stop_token stop) const {
  host::HttpResponse answer = Send(std::move(request), {}, stop);
  // Any status from 300 up raises, so 304 does as well.
  if (answer.status >= 300)
    throw ErrorOf(answer, answer.body);
  return answer;
}

}  // namespace storage
