/*
 * Computes the Shared Key signature of a Blob request. StringToSign lays out method, headers,
 * account, path and query in the fixed form that the service rebuilds on its side, and Sign puts
 * the HMAC-SHA256 of that text, keyed with the decoded account key, into the Authorization header.
 * A single differing byte makes the service refuse the request, so Sign has to come after the last
 * change to the headers. The Base64 helpers serve the key on the way in and the digest on the way
 * out.
 */
#include "storage/Azure/azure_shared_key_signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <stdexcept>

namespace storage {
namespace {

// The blanks around the header names and values that are signed.
constexpr std::string_view kHeaderBlanks = " \t";

// The name must be given in lower case. The first match wins, and a missing header gives an empty
// text, which StringToSign turns into an empty line.
std::string HeaderValue(const host::HttpHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (host::LowerAscii(key) == name)
      return value;
  }
  return "";
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  // Four characters for every three bytes begun: a digest of 32 bytes takes 4 * 11 = 44.
  // EVP_EncodeBlock also writes a closing null, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Drops white space first, so a key broken over lines still decodes. Raises std::invalid_argument
// for a wrong length or a foreign character.
std::string Base64Decode(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      clean += c;
  }
  if (clean.size() % 4 != 0)
    throw std::invalid_argument("The text is not valid Base64.");
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0)
    throw std::invalid_argument("The text is not valid Base64.");
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TWE=" gives n = 3, and taking off one
  // for the equals sign leaves the two bytes "Ma".
  size_t padding = 0;
  if (!clean.empty() && clean.back() == '=')
    ++padding;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=')
    ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

AzureSharedKeySigner::AzureSharedKeySigner(std::string account, const std::string& base64_key)
    : account_(std::move(account)) {
  try {
    key_ = Base64Decode(base64_key);
  } catch (const std::invalid_argument&) {
    // Replaces the general text by one that tells which setting is wrong, without repeating the
    // key.
    throw std::invalid_argument("The storage account key is not valid Base64.");
  }
}

// The form HTTP dates have, always in GMT. The text takes 29 characters, well within the buffer.
std::string AzureSharedKeySigner::HttpDateNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The header lines have fixed positions, so a header that is not sent still takes up an empty
// line.
std::string AzureSharedKeySigner::StringToSign(
    const std::string& method, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& query, const host::HttpHeaders& headers,
    int64_t content_length) const {
  std::string text = method + "\n";
  text += HeaderValue(headers, "content-encoding") + "\n";
  text += HeaderValue(headers, "content-language") + "\n";
  // Zero and the -1 of an unknown length both give an empty line; a "0" here would not match what
  // the service signs.
  text += (content_length > 0 ? std::to_string(content_length) : "") + "\n";
  text += HeaderValue(headers, "content-md5") + "\n";
  text += HeaderValue(headers, "content-type") + "\n";
  text += "\n";  // Date: x-ms-date is used instead
  for (const char* name :
       {"if-modified-since", "if-match", "if-none-match", "if-unmodified-since", "range"}) {
    text += HeaderValue(headers, name) + "\n";
  }
  // The map supplies the order by name that the service expects, so x-ms-date comes before
  // x-ms-version however the headers were added.
  std::map<std::string, std::string> ms;
  for (const auto& [key, value] : headers) {
    std::string name = host::LowerAscii(host::TrimAny(key, kHeaderBlanks));
    if (name.starts_with("x-ms-"))
      ms[name] = host::TrimAny(value, kHeaderBlanks);
  }
  for (const auto& [name, value] : ms)
    text += name + ":" + value + "\n";
  // The account comes in front of the full URL path. On an emulator, whose path already starts
  // with the account, it therefore appears twice: "/devstoreaccount1/devstoreaccount1/container".
  text += "/" + account_ + path;
  // Names are in lower case and sorted, and the values of a repeated name are sorted and joined by
  // commas. The pairs comp=block and blockid=QQ== give "\nblockid:QQ==\ncomp:block", with the
  // values decoded.
  std::map<std::string, std::vector<std::string>> parameters;
  for (const auto& [name, value] : query)
    parameters[host::LowerAscii(name)].push_back(value);
  for (auto& [name, values] : parameters) {
    std::sort(values.begin(), values.end());
    text += "\n" + name + ":";
    for (size_t i = 0; i < values.size(); ++i)
      text += (i ? "," : "") + values[i];
  }
  return text;
}

void AzureSharedKeySigner::Sign(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& query,
                                host::HttpHeaders& headers, int64_t content_length) const {
  std::string text = StringToSign(method, path, query, headers, content_length);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The key is the decoded bytes, not the Base64 text of the connection string.
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  // Appended, not replaced, so headers must not be signed twice.
  headers.emplace_back("Authorization",
                       "SharedKey " + account_ + ":" +
                           Base64Encode(std::string(reinterpret_cast<char*>(digest), length)));
}

}  // namespace storage
