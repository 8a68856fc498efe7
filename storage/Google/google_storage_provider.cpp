/*
 * Stores blobs as objects of one Cloud Storage bucket, with the container as the leading part of
 * the object name. Each operation normalises both names, builds a JSON API request and passes it
 * through Send, which adds the access token; GoogleMapped turns the failures into storage
 * exceptions. Uploads choose between a single request and a resumable session by reading the first
 * chunk, and then apply the properties in a separate request. The service root and the accepted
 * token addresses are shared by all instances under one mutex.
 */
#include "storage/Google/google_storage_provider.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "host/ascii_text.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "host/proxy_http_client_factory.h"
#include "storage/Amazon/s3_client.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/date_text.h"
#include "storage/exception_mapping.h"
#include "storage/file_stream.h"
#include "storage/http_stream_transfer.h"
#include "storage/object_name_guard.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"

namespace storage {
namespace {

// The blanks around the bucket and object names the callers give.
constexpr std::string_view kNameBlanks = " \t\r\n";

// The scope has to cover changes to object ACLs, since UpdateBlobPropertiesAsync sets a predefined
// ACL.
constexpr const char* kScope = "https://www.googleapis.com/auth/devstorage.full_control";
// Guards the two variables below. The accessors hand out copies, so no caller reads them without
// the lock.
std::mutex root_mutex;
std::string service_root = "https://storage.googleapis.com";
std::vector<std::string> accepted_token_uris = {"https://oauth2.googleapis.com/token",
                                                "https://accounts.google.com/o/oauth2/token"};

// Parsing is told not to throw, so a body that is not JSON, such as an HTML page from a proxy,
// keeps the fallback text with the status. The body is passed separately because a download does
// not leave it in the answer.
GoogleApiError ErrorOf(const host::HttpResponse& answer, const std::string& body) {
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  std::string message = "Cloud Storage answered with status " + std::to_string(answer.status);
  if (json.is_object() && json.contains("error") && json["error"].is_object()) {
    message = json["error"].value("message", message);
  }
  return GoogleApiError(answer.status, message);
}

// Translates what the API, the token source, the connection and local files throw; other exception
// types pass unchanged. A caller that can be cancelled must pass its token, otherwise a stopped
// request is reported as a GenericException.
template <typename F>
auto GoogleMapped(F&& call, std::stop_token stop = {}) {
  try {
    return call();
  } catch (const GoogleApiError& error) {
    throw StorageException(
        Extentions::ToStorageError(GoogleStorageProvider::MapErrorCode(error.Status())),
        std::make_exception_ptr(error));
  } catch (const TokenRefused& error) {
    throw StorageException(Extentions::ToStorageError(StorageErrorCode::InvalidCredentials),
                           std::make_exception_ptr(error));
  } catch (const TokenEndpointError&) {
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  } catch (const host::HttpException&) {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  } catch (const IoError&) {
    throw Extensions::ToStorageException(std::current_exception());
  }
}

}  // namespace

// Requests append paths that begin with "/", so trailing slashes are dropped to avoid doubled
// ones. The root is read anew for each operation, so a change reaches existing providers too.
void GoogleStorageProvider::SetServiceRoot(const std::string& url) {
  std::lock_guard lock(root_mutex);
  service_root = url;
  while (!service_root.empty() && service_root.back() == '/')
    service_root.pop_back();
}

std::string GoogleStorageProvider::ServiceRoot() {
  std::lock_guard lock(root_mutex);
  return service_root;
}

// Only the constructor reads this list, so a change affects providers created afterwards.
void GoogleStorageProvider::SetAcceptedTokenUris(std::vector<std::string> uris) {
  std::lock_guard lock(root_mutex);
  accepted_token_uris = std::move(uris);
}

std::vector<std::string> GoogleStorageProvider::AcceptedTokenUris() {
  std::lock_guard lock(root_mutex);
  return accepted_token_uris;
}

GoogleStorageProvider::GoogleStorageProvider(const host::GoogleProviderOptions* options) {
  if (options == nullptr)
    throw ArgumentNullError("options");
  if (options->CredentialJsonBase64.empty()) {
    throw StorageException(StorageErrorCode::InvalidCredentials,
                           "Credential Json file must be specified");
  }
  // Malformed Base64 throws std::invalid_argument, which is not turned into a StorageException
  // here.
  std::string key_file = Base64Decode(options->CredentialJsonBase64);
  auto proxy = host::ProxyHelper::CreateWebProxy(options->Proxy);
  auto factory = host::ProxyHttpClientFactory::Create(proxy, true);
  // Tokens are fetched over a client of their own without throttling, so the limit on data traffic
  // does not slow them down.
  tokens_ = std::make_unique<ServiceAccountTokenSource>(
      key_file, kScope, AcceptedTokenUris(), factory->WithoutThrottling()->CreateHttpClient());
  http_ = factory->CreateHttpClient();
  bucket_ = options->Bucket.empty() ? options->Bucket : host::LowerAscii(options->Bucket);
  uniform_ = options->UseUniformBucketLevelAccess;
}

// Trims blanks, then slashes, and only then turns backslashes into slashes: " /a\b/ " becomes
// "a/b". The order matters, as it decides what happens to backslashes at the ends.
std::string GoogleStorageProvider::NormalizeContainerName(const std::string& name) {
  auto fail = [] {
    return StorageException(StorageErrorCode::InvalidName, "Invalid containerName");
  };
  if (host::IsBlankOf(name, kNameBlanks))
    throw fail();
  std::string out = host::TrimAny(host::TrimAny(name, kNameBlanks), "/");
  std::replace(out.begin(), out.end(), '\\', '/');
  // A backslash at either end survives as "/": plain characters of an object name.
  if (host::IsBlankOf(out, kNameBlanks) || !ObjectNameGuard::IsSafe(out, true))
    throw fail();
  return out;
}

// Unlike the container name, this one has its backslashes replaced before the slashes are trimmed,
// so "\dir\f.txt" becomes "dir/f.txt" with no leading slash.
std::string GoogleStorageProvider::NormalizeBlobName(const std::string& name) {
  auto fail = [] { return StorageException(StorageErrorCode::InvalidName, "Invalid blobName"); };
  if (host::IsBlankOf(name, kNameBlanks))
    throw fail();
  std::string out = host::TrimAny(name, kNameBlanks);
  std::replace(out.begin(), out.end(), '\\', '/');
  out = host::TrimAny(out, "/");
  // Checked again because trimming can leave only blanks: "/ /" passes the first test but ends as
  // a single space.
  if (host::IsBlankOf(out, kNameBlanks) || !ObjectNameGuard::IsSafe(out))
    throw fail();
  return out;
}

// Container "backup" and blob "a/b.txt" give "backup/a/b.txt". Every operation on an object builds
// its name here, so saving and reading agree on it.
std::string GoogleStorageProvider::ObjectName(const std::string& container_name,
                                              const std::string& blob_name) {
  return NormalizeContainerName(container_name) + "/" + NormalizeBlobName(blob_name);
}

// Here 401 stands for bad credentials and 403 for missing rights, whereas the Azure provider
// reports 403 as InvalidCredentials. Statuses not listed, such as 412 or 503, become
// GenericException.
StorageErrorCode GoogleStorageProvider::MapErrorCode(long status) {
  switch (status) {
    case 400:
      return StorageErrorCode::InvalidName;
    case 401:
      return StorageErrorCode::InvalidCredentials;
    case 403:
      return StorageErrorCode::InvalidAccess;
    case 404:
      return StorageErrorCode::NotFound;
    default:
      return StorageErrorCode::GenericException;
  }
}

// Reads an object resource and splits its name at the first slash: "x/y/z" gives container "x" and
// name "y/z". Returns nothing for text that is not a JSON object and for names without two usable
// parts.
std::optional<BlobDescriptor> GoogleStorageProvider::TryGetBlobDescriptor(
    const std::string& object_json) {
  nlohmann::json json = nlohmann::json::parse(object_json, nullptr, false);
  if (!json.is_object())
    return std::nullopt;
  std::string name = json.value("name", "");
  auto slash = name.find('/');
  // Refuses names such as "a", "/b", "a/" and "a/ ", where the container or the blob part would be
  // missing or blank.
  if (host::IsBlankOf(name, kNameBlanks) || slash == std::string::npos || slash == 0 ||
      slash == name.size() - 1 || host::IsBlankOf(name.substr(slash + 1), kNameBlanks)) {
    return std::nullopt;
  }
  BlobDescriptor descriptor;
  descriptor.Container = name.substr(0, slash);
  descriptor.Name = name.substr(slash + 1);
  if (json.contains("contentType"))
    descriptor.ContentType = json.value("contentType", "");
  // Kept in Base64 as the service sends it, while the Azure provider converts its MD5 to hex.
  if (json.contains("md5Hash"))
    descriptor.ContentMD5 = json.value("md5Hash", "");
  if (json.contains("etag"))
    descriptor.ETag = json.value("etag", "");
  // The API sends the size as a string. The try block covers both a value of another JSON type and
  // text that stoll cannot read, and either leaves the length at 0.
  try {
    descriptor.Length = json.contains("size") ? std::stoll(json.value("size", "0")) : 0;
  } catch (...) {
    descriptor.Length = 0;
  }
  if (json.contains("updated"))
    descriptor.LastModified = ParseIso8601(json.value("updated", ""));
  // The list is present only when the request asked for the full projection. An entry for all
  // users in any letter case marks the object as public, whatever role it grants.
  if (json.contains("acl") && json["acl"].is_array()) {
    for (const auto& entry : json["acl"]) {
      if (entry.is_object() && host::LowerAscii(entry.value("entity", "")) == "allusers") {
        descriptor.Security = BlobSecurity::Public;
      }
    }
  }
  descriptor.Url = json.value("mediaLink", "");
  return descriptor;
}

// Adds the token at each request, so a long series of requests does not hang on one token taken at
// its start. AccessToken gets the stop token too, since it may have to go to the network first.
host::HttpResponse GoogleStorageProvider::Send(host::HttpRequest request,
                                               const host::HttpBodySink& sink,
                                               std::stop_token stop) {
  if (!http_)
    throw std::logic_error("The Cloud Storage provider was disposed.");
  request.headers.emplace_back("Authorization", "Bearer " + tokens_->AccessToken(stop));
  return http_->Send(request, sink, stop);
}

// Runs in three steps: upload, properties, close. Failures are collected instead of thrown at
// once, so that the source is still closed; the first one is rethrown at the end.
void GoogleStorageProvider::SaveBlobStreamAsync(const std::string& container_name,
                                                const std::string& blob_name, Stream* source,
                                                const BlobProperties* properties, bool close_source,
                                                std::optional<int64_t>, std::stop_token stop) {
  if (source == nullptr)
    throw ArgumentNullError("source");
  std::string object = ObjectName(container_name, blob_name);
  std::string content_type =
      properties && properties->ContentType ? *properties->ContentType : "application/octet-stream";
  std::string upload = ServiceRoot() + "/upload/storage/v1/b/" + UriEncode(bucket_, false) + "/o";
  std::exception_ptr failure;
  try {
    GoogleMapped(
        [&] {
          std::string pending;
          std::vector<char> buffer(1 << 20);
          bool ended = false;
          // Tops pending up to kChunk bytes, going on after short reads. Afterwards either pending
          // is full or ended is set, and the loop below relies on that. Cloud Storage accepts
          // chunks other than the last only in multiples of 256 KiB, which kChunk has to respect.
          auto fill = [&] {
            while (!ended && static_cast<int64_t>(pending.size()) < kChunk) {
              if (stop.stop_requested())
                throw host::OperationCanceledException();
              size_t want = std::min<size_t>(buffer.size(), kChunk - pending.size());
              size_t n = source->Read(buffer.data(), want);
              if (n == 0)
                ended = true;
              pending.append(buffer.data(), n);
            }
          };
          fill();
          // The whole source came in below kChunk bytes, so one plain upload does, also for an
          // empty source. A source of exactly kChunk bytes takes the session, as its end has not
          // been seen yet.
          if (ended) {
            host::HttpRequest request;
            request.method = "POST";
            request.url = upload + "?uploadType=media&name=" + UriEncode(object, false);
            request.headers = {{"Content-Type", content_type}};
            request.body = std::move(pending);
            host::HttpResponse answer = Send(std::move(request), {}, stop);
            if (answer.status >= 300)
              throw ErrorOf(answer, answer.body);
            return;
          }
          host::HttpRequest start;
          start.method = "POST";
          start.url = upload + "?uploadType=resumable";
          start.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                           {"X-Upload-Content-Type", content_type}};
          // The session takes the object name from this JSON body, so it needs no encoding for a
          // URL.
          start.body = nlohmann::json{{"name", object}, {"contentType", content_type}}.dump();
          host::HttpResponse session = Send(std::move(start), {}, stop);
          if (session.status >= 300)
            throw ErrorOf(session, session.body);
          std::string location = session.Header("location").value_or("");
          if (location.empty())
            throw GoogleApiError(session.status, "No upload session was opened.");
          int64_t offset = 0;  // of pending's first byte
          // Each round offers all of pending, learns how much the service kept, drops that part
          // and refills. The loop ends with 200 or 201, which the service sends once it has the
          // bytes up to a stated total.
          for (;;) {
            // Only when the source has ended is the total known; until then "*" tells the service
            // that more follows.
            bool last = ended;
            int64_t total = offset + static_cast<int64_t>(pending.size());
            host::HttpRequest chunk;
            chunk.method = "PUT";
            chunk.url = location;
            std::string range = pending.empty() ? "bytes */"
                                                : "bytes " + std::to_string(offset) + "-" +
                                                      std::to_string(total - 1) + "/";
            chunk.headers = {{"Content-Range", range + (last ? std::to_string(total) : "*")}};
            // Copied, not moved, because the service may keep only a part and the rest must be
            // sent again.
            chunk.body = pending;
            host::HttpResponse answer =
                http_->Send(chunk, {}, stop);  // the session is the authority
            if (answer.status == 200 || answer.status == 201)
              return;
            // 308 is the session's way of asking for more, so the HTTP client must hand it back
            // and not follow it as a redirect.
            if (answer.status != 308)
              throw ErrorOf(answer, answer.body);
            // The header names the last byte kept: "bytes=0-262143" means 262144 bytes. Without
            // the header the service has kept nothing.
            int64_t persisted = 0;
            if (auto kept = answer.Header("range")) {
              auto dash = kept->find('-');
              if (dash != std::string::npos)
                persisted = std::stoll(kept->substr(dash + 1)) + 1;
            }
            // Bytes before offset have been erased from pending and cannot be sent again, and the
            // service cannot hold more than was offered.
            if (persisted < offset || persisted > total) {
              throw GoogleApiError(answer.status, "The upload session lost data it had confirmed.");
            }
            // With offset 1000, 500 pending bytes and 1200 persisted, 200 are dropped and 300 stay
            // at the front of the next chunk.
            pending.erase(0, static_cast<size_t>(persisted - offset));
            offset = persisted;
            fill();
          }
        },
        stop);
  } catch (...) {
    failure = std::current_exception();
  }
  // The upload sends only the content type; disposition, metadata and ACL need this second
  // request. By then the object is already stored, yet a failure here still fails the call.
  if (!failure && properties != nullptr) {
    try {
      UpdateBlobPropertiesAsync(container_name, blob_name, properties);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Also runs after a failed upload. An error from closing is reported only when nothing failed
  // earlier.
  if (close_source) {
    try {
      source->Close();
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (failure)
    std::rethrow_exception(failure);
}

void GoogleStorageProvider::UpdateBlobPropertiesAsync(const std::string& container_name,
                                                      const std::string& blob_name,
                                                      const BlobProperties* properties) {
  if (properties == nullptr)
    throw ArgumentNullError("properties");
  // Uniform access leaves no ACLs on single objects, so this combination is refused before any
  // request is built.
  if (uniform_ && properties->Security == BlobSecurity::Public) {
    throw NotSupportedError(
        "Public object ACLs are incompatible with Google Cloud Storage uniform bucket-level "
        "access. Grant public access through bucket IAM or use a signed URL instead.");
  }
  std::string object = ObjectName(container_name, blob_name);
  nlohmann::json resource = {{"bucket", bucket_}, {"name", object}};
  if (properties->ContentType)
    resource["contentType"] = *properties->ContentType;
  if (properties->ContentDisposition)
    resource["contentDisposition"] = *properties->ContentDisposition;
  if (properties->Metadata)
    resource["metadata"] = *properties->Metadata;
  host::HttpRequest request;
  request.method = "PUT";
  request.url = ServiceRoot() + "/storage/v1/b/" + UriEncode(bucket_, false) + "/o/" +
                UriEncode(object, false);
  // The service rejects a predefined ACL on a bucket with uniform access, so the parameter is left
  // out there. Otherwise each call sets the ACL: properties that do not say Public make a public
  // object private again.
  if (!uniform_) {
    request.url += std::string("?predefinedAcl=") +
                   (properties->Security == BlobSecurity::Public ? "publicRead" : "private");
  }
  request.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  request.body = resource.dump();
  GoogleMapped([&] {
    host::HttpResponse answer = Send(std::move(request));
    if (answer.status >= 300)
      throw ErrorOf(answer, answer.body);
  });
}

// Passes no properties, so the object gets the default content type and no second request follows.
// Returns true or throws; the file is closed by the upload.
bool GoogleStorageProvider::SaveBlobFileAsync(const std::string& container_name,
                                              const std::string& blob_name,
                                              const std::string& file_path, std::stop_token stop) {
  try {
    FileStream file(file_path, FileStream::Mode::OpenRead);
    SaveBlobStreamAsync(container_name, blob_name, &file, nullptr, true, std::nullopt, stop);
    return true;
  } catch (...) {
    Extensions::RethrowMapped(std::current_exception());
  }
}

// Throws the raw GoogleApiError, so callers have to wrap it in GoogleMapped, as both do here.
void GoogleStorageProvider::Download(const std::string& object, Stream& out, std::stop_token stop) {
  host::HttpRequest request;
  request.url = ServiceRoot() + "/download/storage/v1/b/" + UriEncode(bucket_, false) + "/o/" +
                UriEncode(object, false) + "?alt=media";
  std::string error_body;
  // The lambda moves the request away, so ReceiveInto may call it only once. The text for ErrorOf
  // comes from error_body, because the body goes to the sink and not into the answer.
  host::HttpResponse answer = ReceiveInto(
      [&](const host::HttpBodySink& sink) { return Send(std::move(request), sink, stop); }, out,
      error_body);
  if (answer.status >= 300)
    throw ErrorOf(answer, error_body);
}

// Downloads the whole object into a temporary file before returning, so network failures surface
// in this call and not in later reads. The caller needs local disk space for the full object.
StreamPtr GoogleStorageProvider::GetBlobStreamAsync(const std::string& container_name,
                                                    const std::string& blob_name,
                                                    std::stop_token stop) {
  std::string object = ObjectName(container_name, blob_name);
  return GoogleMapped(
      [&]() -> StreamPtr {
        auto local = FileStream::Temporary();
        Download(object, *local, stop);
        // Writing left the position at the end, where the caller's first read would find nothing.
        local->Seek(0);
        return local;
      },
      stop);
}

bool GoogleStorageProvider::GetBlobFileAsync(const std::string& container_name,
                                             const std::string& blob_name,
                                             const std::string& file_path, std::stop_token stop) {
  try {
    std::string object = ObjectName(container_name, blob_name);
    GoogleMapped(
        [&] {
          Extentions::WriteDownloadedFileAsync(
              file_path, [&](Stream& out) { Download(object, out, stop); }, stop);
        },
        stop);
    return true;
  } catch (...) {
    Extensions::RethrowMapped(std::current_exception());
  }
}

BlobDescriptor GoogleStorageProvider::GetBlobDescriptorAsync(const std::string& container_name,
                                                             const std::string& blob_name) {
  std::string object = ObjectName(container_name, blob_name);
  return GoogleMapped([&] {
    host::HttpRequest request;
    // The full projection includes the ACL, without which TryGetBlobDescriptor could not recognise
    // a public object.
    request.url = ServiceRoot() + "/storage/v1/b/" + UriEncode(bucket_, false) + "/o/" +
                  UriEncode(object, false) + "?projection=full";
    host::HttpResponse answer = Send(std::move(request));
    if (answer.status >= 300)
      throw ErrorOf(answer, answer.body);
    auto descriptor = TryGetBlobDescriptor(answer.body);
    if (!descriptor) {
      // The body is parsed once more only to name the object in the message, as the failed attempt
      // returns no details.
      nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
      throw StorageException(StorageErrorCode::InvalidName,
                             "Invalid blob object name: " +
                                 (json.is_object() ? json.value("name", "") : std::string()));
    }
    return *descriptor;
  });
}

// Only 404 means false; a refused token or a server error throws, so a caller does not mistake it
// for a missing object.
bool GoogleStorageProvider::DoesBlobExistAsync(const std::string& container_name,
                                               const std::string& blob_name) {
  std::string object = ObjectName(container_name, blob_name);
  return GoogleMapped([&] {
    host::HttpRequest request;
    request.url = ServiceRoot() + "/storage/v1/b/" + UriEncode(bucket_, false) + "/o/" +
                  UriEncode(object, false);
    host::HttpResponse answer = Send(std::move(request));
    if (answer.status == 404)
      return false;
    if (answer.status >= 300)
      throw ErrorOf(answer, answer.body);
    return true;
  });
}

// 404 is not set apart here: deleting an object that does not exist ends in a StorageException
// with NotFound.
void GoogleStorageProvider::DeleteBlobAsync(const std::string& container_name,
                                            const std::string& blob_name) {
  std::string object = ObjectName(container_name, blob_name);
  GoogleMapped([&] {
    host::HttpRequest request;
    request.method = "DELETE";
    request.url = ServiceRoot() + "/storage/v1/b/" + UriEncode(bucket_, false) + "/o/" +
                  UriEncode(object, false);
    host::HttpResponse answer = Send(std::move(request));
    if (answer.status >= 300)
      throw ErrorOf(answer, answer.body);
  });
}

}  // namespace storage
