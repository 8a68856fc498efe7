#include "storage/Amazon/amazon_storage_provider.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "host/ascii_text.h"
#include "host/network_throttling.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "storage/Amazon/amazon_file_uploader.h"
#include "storage/date_text.h"
#include "storage/exception_mapping.h"
#include "storage/file_stream.h"
#include "storage/http_range_download.h"
#include "storage/http_range_read_stream.h"
#include "storage/http_stream_transfer.h"
#include "storage/object_name_guard.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"

namespace storage {
namespace {

// The blanks around the lines, names and values of the credential files and of the headers.
constexpr std::string_view kProfileBlanks = " \t\r";

constexpr const char* kPublicEndpoint = "https://s3.amazonaws.com";
constexpr const char* kAllUsers = "http://acs.amazonaws.com/groups/global/AllUsers";
constexpr int64_t kMultipartCeiling = 5000000000;
// Single uploads up to this size are hashed in memory and signed; larger ones stream unsigned.
constexpr int64_t kSignedBodyLimit = 8 << 20;
constexpr const char* kMetaPrefix = "x-amz-meta-";

// One section of an INI file of the credential stores: key -> value; none when absent.
std::optional<std::map<std::string, std::string>> ReadProfile(const std::string& path,
                                                              const std::string& section) {
  std::ifstream in(path);
  if (!in)
    return std::nullopt;
  std::optional<std::map<std::string, std::string>> found;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    line = host::TrimAny(line, kProfileBlanks);
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    if (line.front() == '[' && line.back() == ']') {
      inside = host::TrimAny(line.substr(1, line.size() - 2), kProfileBlanks) == section;
      if (inside && !found)
        found.emplace();
      continue;
    }
    auto equals = line.find('=');
    if (inside && equals != std::string::npos) {
      (*found)[host::TrimAny(line.substr(0, equals), kProfileBlanks)] =
          host::TrimAny(line.substr(equals + 1), kProfileBlanks);
    }
  }
  return found;
}

std::string HomeFile(const char* variable, const std::string& relative) {
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0')
    return set;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.aws/" + relative;
}

std::optional<S3Credentials> ProfileCredentials(const std::string& name) {
  std::optional<std::map<std::string, std::string>> values =
      ReadProfile(HomeFile("AWS_SHARED_CREDENTIALS_FILE", "credentials"), name);
  if (!values) {
    values = ReadProfile(HomeFile("AWS_CONFIG_FILE", "config"),
                         name == "default" ? name : "profile " + name);
  }
  if (!values)
    return std::nullopt;
  return S3Credentials{(*values)["aws_access_key_id"], (*values)["aws_secret_access_key"],
                       (*values)["aws_session_token"]};
}

// Runs one provider call, turning service and transport failures into StorageException.
template <typename F>
auto Mapped(F&& call, std::stop_token stop = {}) {
  try {
    return call();
  } catch (const S3Error& error) {
    throw AmazonStorageExtensions::ToStorageException(error);
  } catch (const host::HttpException&) {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  } catch (const IoError&) {
    // A source or local file that fails is reported like any other storage failure.
    throw Extensions::ToStorageException(std::current_exception());
  }
}

}  // namespace

StorageException AmazonStorageExtensions::ToStorageException(const S3Error& error) {
  static const std::map<std::string, StorageErrorCode> table = {
      {"Forbidden", StorageErrorCode::InvalidCredentials},
      {"InvalidAccessKeyId", StorageErrorCode::InvalidCredentials},
      // A wrong secret key is a credential fault like a wrong key id.
      {"SignatureDoesNotMatch", StorageErrorCode::InvalidCredentials},
      {"NoSuchKey", StorageErrorCode::NotFound},
      {"NoSuchBucket", StorageErrorCode::NotFound},
      {"NoSuchUpload", StorageErrorCode::NotFound},
      {"NoSuchVersion", StorageErrorCode::NotFound},
      {"NotFound", StorageErrorCode::NotFound},
      {"KeyTooLong", StorageErrorCode::InvalidName},
      {"InvalidBucketName", StorageErrorCode::InvalidName},
      {"NotSignedUp", StorageErrorCode::InvalidAccess},
      {"AccessDenied", StorageErrorCode::InvalidAccess},
      {"InvalidPayer", StorageErrorCode::InvalidAccess},
      {"AccountProblem", StorageErrorCode::InvalidAccess},
      {"InvalidSecurity", StorageErrorCode::InvalidAccess},
      {"RequestTimeTooSkewed", StorageErrorCode::InvalidAccess},
  };
  auto it = table.find(error.Code());
  StorageErrorCode code = it == table.end() ? StorageErrorCode::GenericException : it->second;
  return StorageException(Extentions::ToStorageError(code), std::make_exception_ptr(error));
}

void AmazonStorageExtensions::AddMetadata(host::HttpHeaders& headers,
                                          const BlobMetadata* metadata) {
  if (metadata == nullptr)
    return;
  for (const auto& [key, value] : *metadata) {
    headers.emplace_back(host::LowerAscii(key).starts_with(kMetaPrefix) ? key : kMetaPrefix + key,
                         value);
  }
}

BlobMetadata AmazonStorageExtensions::ToMetadata(const host::HttpResponse& answer) {
  BlobMetadata metadata;
  for (const auto& [name, value] : answer.headers) {
    if (!name.starts_with(kMetaPrefix))
      continue;
    std::string key = name;
    for (size_t at; (at = key.find(kMetaPrefix)) != std::string::npos;)
      key.erase(at, 11);
    metadata[key] = value;
  }
  return metadata;
}

S3Credentials AmazonStorageProvider::ReadAwsCredentials(
    const host::AmazonProviderOptions& options) {
  if (host::IsBlankOf(options.ProfileName, kProfileBlanks)) {
    if (!options.AccessKey.empty() && !host::IsBlankOf(options.SecretKey, kProfileBlanks)) {
      return {options.AccessKey, options.SecretKey, ""};
    }
    const char* id = std::getenv("AWS_ACCESS_KEY_ID");
    const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
    if (id != nullptr && secret != nullptr && *id != '\0') {
      const char* token = std::getenv("AWS_SESSION_TOKEN");
      return {id, secret, token ? token : ""};
    }
    const char* profile = std::getenv("AWS_PROFILE");
    return ProfileCredentials(profile && *profile ? profile : "default").value_or(S3Credentials{});
  }
  auto credentials = ProfileCredentials(host::TrimAny(options.ProfileName, kProfileBlanks));
  if (!credentials) {
    throw std::runtime_error("No profile named '" +
                             host::TrimAny(options.ProfileName, kProfileBlanks) +
                             "' was found in the chain of credential profile stores.");
  }
  return *credentials;
}

AmazonStorageProvider::AmazonStorageProvider(const host::AmazonProviderOptions& options)
    : sse_(options.ServerSideEncryptionMethod),
      multipart_threshold_(std::min(options.ChunkedUploadThreshold, kMultipartCeiling)),
      disable_chunked_uploads_(options.DisableChunkedUploads),
      disable_object_acl_(options.DisableObjectAcl) {
  std::optional<std::chrono::seconds> timeout;
  if (options.Timeout != 0)
    timeout = std::chrono::seconds(options.Timeout);
  auto proxy = host::ProxyHelper::CreateWebProxy(options.Proxy);
  S3Credentials credentials = ReadAwsCredentials(options);
  host::HttpClientOptions http = host::NetworkThrottling::CreateHandler(proxy, timeout)->Options();
  http.overall_timeout.reset();
  http.follow_redirects = false;
  S3Client::Config config;
  config.endpoint = options.ServiceUrl.empty() ? kPublicEndpoint : options.ServiceUrl;
  config.path_style = options.ForcePathStyle;
  client_ = std::make_unique<S3Client>(config, std::move(credentials),
                                       std::make_unique<host::HttpClient>(std::move(http)));
  client_->SetBucket(options.Bucket);
}

const S3Client& AmazonStorageProvider::Client() const {
  if (!client_)
    throw std::logic_error("The S3 provider was disposed.");
  return *client_;
}

std::string AmazonStorageProvider::ObjectKey(const std::string& container_name,
                                             const std::string& blob_name) {
  ObjectNameGuard::Check(container_name, blob_name);
  if (host::IsBlankOf(container_name, kProfileBlanks))
    return blob_name;
  return container_name + "/" + blob_name;
}

std::optional<std::string> AmazonStorageProvider::GetCannedACL(
    const BlobProperties* properties) const {
  bool is_public = properties != nullptr && properties->Security == BlobSecurity::Public;
  if (!disable_object_acl_)
    return is_public ? "public-read" : "private";
  if (is_public) {
    throw NotSupportedError("The configured S3 provider does not support public object ACLs.");
  }
  return std::nullopt;
}

bool AmazonStorageProvider::IsNotFound(const S3Error& error) {
  return error.Status() == 404 || error.Code() == "NoSuchBucket" || error.Code() == "NoSuchKey" ||
         error.Code() == "NotFound";
}

host::HttpHeaders AmazonStorageProvider::UploadHeaders(const BlobProperties* properties) const {
  host::HttpHeaders headers;
  if (properties != nullptr && properties->ContentType) {
    headers.emplace_back("Content-Type", *properties->ContentType);
  }
  if (auto acl = GetCannedACL(properties))
    headers.emplace_back("x-amz-acl", *acl);
  if (!sse_.empty())
    headers.emplace_back("x-amz-server-side-encryption", sse_);
  if (properties != nullptr && properties->ContentDisposition) {
    headers.emplace_back("Content-Disposition", *properties->ContentDisposition);
  }
  if (properties != nullptr && properties->Metadata) {
    AmazonStorageExtensions::AddMetadata(headers, &*properties->Metadata);
  }
  return headers;
}

void AmazonStorageProvider::SaveBlobStreamAsync(const std::string& container_name,
                                                const std::string& blob_name, Stream* source,
                                                const BlobProperties* properties, bool close_source,
                                                std::optional<int64_t> length,
                                                std::stop_token stop) {
  if (source == nullptr)
    throw ArgumentNullError("source");
  std::string key = ObjectKey(container_name, blob_name);
  host::HttpHeaders headers = UploadHeaders(properties);
  if (source->CanSeek())
    length = source->Length() - source->Position();
  bool closed = false;
  auto close = [&] {
    if (close_source && !closed) {
      closed = true;
      source->Close();
    }
  };
  auto put = [&](S3Client::Request request) {
    request.method = "PUT";
    request.key = key;
    request.headers = headers;
    Client().SendChecked(std::move(request), stop);
  };
  try {
    Mapped(
        [&] {
          AmazonFileUploader uploader(Client());
          uploader.on_part = on_part;
          if (length && *length >= multipart_threshold_) {
            closed = true;  // the uploader closes it
            uploader.UploadFileAsync(key, *source, length, headers, close_source,
                                     disable_chunked_uploads_, {}, stop);
            return;
          }
          if (length && *length > kSignedBodyLimit) {
            S3Client::Request request;
            request.body_length = *length;
            request.payload_hash = "UNSIGNED-PAYLOAD";
            SendFrom(*source, request, [&](S3Client::Request& r) { put(std::move(r)); });
            close();
            return;
          }
          // Small or of unknown size: read up to one part; what fits goes up in one request.
          int64_t limit = length ? *length : AmazonFileUploader::PartThreshold(std::nullopt, 1);
          std::string head;
          std::vector<char> buffer(AmazonFileUploader::kReadBuffer);
          bool ended = false;
          while (static_cast<int64_t>(head.size()) <= limit) {
            if (stop.stop_requested())
              throw host::OperationCanceledException();
            size_t n = source->Read(buffer.data(), buffer.size());
            if (n == 0) {
              ended = true;
              break;
            }
            head.append(buffer.data(), n);
          }
          if (!ended) {
            closed = true;
            uploader.UploadFileAsync(key, *source, std::nullopt, headers, close_source,
                                     disable_chunked_uploads_, std::move(head), stop);
            return;
          }
          close();
          S3Client::Request request;
          if (disable_chunked_uploads_)
            request.payload_hash = "UNSIGNED-PAYLOAD";
          request.body = std::move(head);
          put(std::move(request));
        },
        stop);
  } catch (...) {
    try {
      close();
    } catch (...) {
      // The upload's failure is the one to report.
    }
    throw;
  }
}

bool AmazonStorageProvider::SaveBlobFileAsync(const std::string& container_name,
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

StreamPtr AmazonStorageProvider::GetBlobStreamAsync(const std::string& container_name,
                                                    const std::string& blob_name,
                                                    std::stop_token stop) {
  std::string key = ObjectKey(container_name, blob_name);
  return Mapped(
      [&]() -> StreamPtr {
        const S3Client& client = Client();
        auto fetch = [&client, key, stop](int64_t first, int64_t last, const std::string& etag) {
          S3Client::Request request;
          request.key = key;
          request.headers.emplace_back(
              "Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
          if (!etag.empty())
            request.headers.emplace_back("If-Match", etag);
          return client.Send(std::move(request), {}, stop);
        };
        auto check = [](const host::HttpResponse& answer) {
          if (answer.status >= 300) {
            throw AmazonStorageExtensions::ToStorageException(
                S3Client::ErrorOf(answer, answer.body));
          }
        };
        return std::make_unique<HttpRangeReadStream>(fetch, check,
                                                     HttpRangeReadStream::kDefaultPiece, stop);
      },
      stop);
}

bool AmazonStorageProvider::GetBlobFileAsync(const std::string& container_name,
                                             const std::string& blob_name,
                                             const std::string& file_path, std::stop_token stop) {
  try {
    std::string key = ObjectKey(container_name, blob_name);
    Mapped(
        [&] {
          const S3Client& client = Client();
          HttpRangeDownload download(
              [&client, &key](int64_t first, int64_t last, const std::string& etag,
                              const host::HttpBodySink& sink, std::stop_token range_stop) {
                S3Client::Request request = S3Client::On("GET", key);
                HttpRangeDownload::AddRangeHeaders(request.headers, first, last, etag);
                return client.Send(std::move(request), sink, range_stop);
              },
              [](const host::HttpResponse& answer, const std::string& body) {
                if (answer.status >= 300)
                  throw S3Client::ErrorOf(answer, body);
              });
          Extentions::WriteDownloadedFileAsync(
              file_path, [&](FileStream& out) { download.Into(out, stop); }, stop);
        },
        stop);
    return true;
  } catch (...) {
    Extensions::RethrowMapped(std::current_exception());
  }
}

BlobDescriptor AmazonStorageProvider::GetBlobDescriptorAsync(const std::string& container_name,
                                                             const std::string& blob_name) {
  std::string key = ObjectKey(container_name, blob_name);
  return Mapped([&] {
    host::HttpResponse head = Client().SendChecked(S3Client::On("HEAD", key));
    bool is_public = false;
    if (!disable_object_acl_) {
      S3Client::Request acl = S3Client::On("GET", key);
      acl.query = {{"acl", ""}};
      host::HttpResponse answer = Client().SendChecked(std::move(acl));
      pugi::xml_document document;
      document.load_buffer(answer.body.data(), answer.body.size());
      for (pugi::xml_node grant :
           document.child("AccessControlPolicy").child("AccessControlList").children("Grant")) {
        if (std::string(grant.child("Grantee").child_value("URI")) == kAllUsers)
          is_public = true;
      }
    }
    BlobDescriptor descriptor;
    descriptor.Name = blob_name;
    descriptor.Container = container_name;
    descriptor.Length = std::stoll(head.Header("content-length").value_or("0"));
    descriptor.ETag = head.Header("etag");
    descriptor.ContentMD5 = head.Header("etag");
    descriptor.ContentType = head.Header("content-type");
    descriptor.ContentDisposition = head.Header("content-disposition");
    if (auto modified = head.Header("last-modified")) {
      descriptor.LastModified = ParseHttpDate(*modified);
    }
    descriptor.Security = is_public ? BlobSecurity::Public : BlobSecurity::Private;
    descriptor.Metadata = AmazonStorageExtensions::ToMetadata(head);
    return descriptor;
  });
}

bool AmazonStorageProvider::DoesBlobExistAsync(const std::string& container_name,
                                               const std::string& blob_name) {
  std::string key = ObjectKey(container_name, blob_name);
  return Mapped([&] {
    host::HttpResponse head = Client().Send(S3Client::On("HEAD", key));
    if (head.status < 300)
      return true;
    S3Error error = S3Client::ErrorOf(head, head.body);
    if (IsNotFound(error))
      return false;
    throw error;
  });
}

void AmazonStorageProvider::DeleteBlobAsync(const std::string& container_name,
                                            const std::string& blob_name) {
  std::string key = ObjectKey(container_name, blob_name);
  Mapped([&] { Client().SendChecked(S3Client::On("DELETE", key)); });
}

}  // namespace storage
