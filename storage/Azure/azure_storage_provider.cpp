/*
 * Uploads, downloads and queries blobs by building requests for one shared AzureBlobClient and
 * turning failures into the storage layer's exceptions. An upload goes out either as one Put Blob
 * or as numbered blocks followed by a block list, depending on how much data the stream holds.
 * Downloads fetch byte ranges, either behind a returned stream or straight into a file. Names pass
 * the guard and the container name is lowered before a request is built, so the set of known
 * containers holds lowered names only. After Dispose the client is gone and Client() throws.
 */
#include "storage/Azure/azure_storage_provider.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/ascii_text.h"
#include "host/network_throttling.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "storage/date_text.h"
#include "storage/exception_mapping.h"
#include "storage/file_stream.h"
#include "storage/http_range_download.h"
#include "storage/http_range_read_stream.h"
#include "storage/http_stream_transfer.h"
#include "storage/object_name_guard.h"
#include "storage/part_pipeline.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"

namespace storage {
namespace {

// At 50000 blocks this minimum is enough for lengths up to 419430400000 bytes; only a longer blob
// gets larger blocks.
constexpr int64_t kMinimumBlock = 8 << 20;
// Azure accepts no more than 50000 committed blocks in a blob, so BlockSize has to stretch the
// blocks, not their number.
constexpr int kMaxBlocks = 50000;
// Blocks in flight at once in an upload of blocks.
constexpr int kParallelBlocks = 4;
// Known lengths up to this size go up in one streamed Put Blob.
constexpr int64_t kSingleUploadLimit = 256 << 20;

// Runs call and translates its failures; exception types not caught here pass through unchanged.
// The stop token must be the one given to the requests inside call, since it decides whether a
// failed transfer counts as cancelled.
template <typename F>
auto AzureMapped(F&& call, std::stop_token stop = {}) {
  try {
    return call();
  } catch (const AzureRequestFailed& error) {
    throw AzureStorageProvider::Convert(error);
  } catch (const host::HttpException&) {
    // A stopped transfer can surface as an HttpException, so the token is asked before the failure
    // is reported as a storage error.
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  } catch (const IoError&) {
    throw Extensions::ToStorageException(std::current_exception());
  }
}

// Azure wants block IDs of equal length within a blob, hence the zero padding: number 7 gives
// "block-00000007", 14 bytes and so 20 Base64 characters. The block upload and the block list both
// derive the ID here, so they match by number.
std::string BlockId(int number) {
  char text[24];
  std::snprintf(text, sizeof text, "block-%08d", number);
  return Base64Encode(text);
}

// Gives no value for a missing, blank, malformed or overflowing number; the last three end in the
// catch or in the length check.
std::optional<int64_t> ParseInteger(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  try {
    size_t used = 0;
    std::string trimmed = *text;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    // For blank text the erase above has emptied the string, and npos + 1 wraps to 0 here, so this
    // erase stays in range and stoll then throws.
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    int64_t value = std::stoll(trimmed, &used);
    // stoll stops at the first foreign character: "12 GB" uses 2 of 5 characters and is refused
    // instead of being read as 12.
    if (used != trimmed.size())
      return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The cause is wrapped with make_exception_ptr, not current_exception, because the check in
// GetBlobStreamAsync calls this outside any handler.
StorageException AzureStorageProvider::Convert(const AzureRequestFailed& error) {
  StorageErrorCode code = error.Status() == 403   ? StorageErrorCode::InvalidCredentials
                          : error.Status() == 404 ? StorageErrorCode::NotFound
                                                  : StorageErrorCode::GenericException;
  return StorageException(Extentions::ToStorageError(code), std::make_exception_ptr(error));
}

// A known length is divided by the block limit and rounded up: 1 TiB gives 21990233 bytes, which
// fits in 50000 blocks. Without a length the size doubles every 5000 blocks: block 5000 has 8 MiB,
// block 5001 is shifted by 5000 / 5000 = 1 to 16 MiB, and the shift stops at 8, which is 2 GiB.
// Block numbers start at 1.
int64_t AzureStorageProvider::BlockSize(std::optional<int64_t> length, int block_number) {
  if (length)
    return std::max(kMinimumBlock, (*length + kMaxBlocks - 1) / kMaxBlocks);
  return kMinimumBlock << std::min((block_number - 1) / 5000, 8);
}

AzureStorageProvider::AzureStorageProvider(const host::AzureProviderOptions& options) {
  auto proxy = host::ProxyHelper::CreateWebProxy(options.Proxy);
  host::HttpClientOptions http = host::NetworkThrottling::CreateHandler(proxy)->Options();
  // A streamed upload of up to 256 MiB can outlast any fixed limit on a slow line, so the limit on
  // the whole request is removed.
  http.overall_timeout.reset();
  // A 3xx answer then comes back as it is, and the checks for status 300 and above treat it as an
  // error.
  http.follow_redirects = false;
  client_ = std::make_unique<AzureBlobClient>(options.ConnectionString,
                                              std::make_unique<host::HttpClient>(std::move(http)));
}

// The lock covers only this lookup. Two first uploads may both miss and both ask for the
// container; the later one gets 409, which the upload accepts.
bool AzureStorageProvider::KnowsContainer(const std::string& container) {
  std::lock_guard lock(containers_lock_);
  return containers_.count(container) != 0;
}

const AzureBlobClient& AzureStorageProvider::Client() const {
  if (!client_)
    throw std::logic_error("The Azure provider was disposed.");
  return *client_;
}

// Prepares the headers, then does all its talking to the service inside AzureMapped, and closes
// the source last if asked to. The returns inside the mapped lambda end only the sending; the
// close after the try block still runs.
void AzureStorageProvider::SaveBlobStreamAsync(const std::string& container_name,
                                               const std::string& blob_name, Stream* source,
                                               const BlobProperties* properties, bool close_source,
                                               std::optional<int64_t>, std::stop_token stop) {
  if (source == nullptr)
    throw ArgumentNullError("source");
  ObjectNameGuard::Check(container_name, blob_name);
  const BlobProperties& used = properties ? *properties : Extentions::DefaultBlobProperties();
  auto close = [&] {
    if (close_source)
      source->Close();
  };
  // The try block that closes the source on failure has not been entered yet, so this branch
  // closes it itself.
  if (used.Security == BlobSecurity::Public) {
    close();
    throw NotSupportedError(
        "Public blobs are not supported: the Azure backup container stays private.");
  }
  std::string container = host::LowerAscii(container_name);
  host::HttpHeaders blob_headers;
  if (used.ContentType)
    blob_headers.emplace_back("x-ms-blob-content-type", *used.ContentType);
  if (used.ContentDisposition) {
    blob_headers.emplace_back("x-ms-blob-content-disposition", *used.ContentDisposition);
  }
  if (used.Metadata) {
    for (const auto& [key, value] : *used.Metadata)
      blob_headers.emplace_back("x-ms-meta-" + key, value);
  }
  try {
    AzureMapped(
        [&] {
          const AzureBlobClient& client = Client();
          if (!KnowsContainer(container)) {
            auto created = client.Send(
                [&] {
                  auto request = AzureBlobClient::On("PUT", container);
                  request.query = {{"restype", "container"}};
                  return request;
                }(),
                {}, stop);
            // 409 means the container is already there, which is as good as having created it. The
            // name is remembered only after this check, so a failed creation is tried again by the
            // next upload.
            if (created.status >= 300 && created.status != 409) {
              throw AzureBlobClient::ErrorOf(created, created.body);
            }
            std::lock_guard lock(containers_lock_);
            containers_.insert(container);
          }
          // Counts what is left from the current position: a stream of 100 bytes at position 40
          // uploads 60. A stream that cannot seek leaves the length unknown.
          std::optional<int64_t> length;
          if (source->CanSeek())
            length = source->Length() - source->Position();
          // Replaces the request's headers as a whole, so its callers set only the body or
          // body_length beforehand.
          auto put_blob = [&](AzureBlobClient::Request request) {
            request.method = "PUT";
            request.container = container;
            request.blob = blob_name;
            request.headers = blob_headers;
            request.headers.emplace_back("x-ms-blob-type", "BlockBlob");
            client.SendChecked(std::move(request), stop);
          };
          if (length && *length <= kSingleUploadLimit) {
            AzureBlobClient::Request request;
            request.body_length = *length;
            SendFrom(*source, request,
                     [&](AzureBlobClient::Request& r) { put_blob(std::move(r)); });
            return;
          }
          // Blocks, kParallelBlocks at a time, committed at the end by one block list.
          PartPipeline pipeline(
              kParallelBlocks,
              [&](int number, const std::string& block, std::stop_token block_stop) {
                // Runs for several blocks at once, so it touches only its own request and data
                // that stay unchanged meanwhile. The ID follows from the number and nothing in the
                // answer is needed, hence the empty result.
                auto request = AzureBlobClient::On("PUT", container, blob_name);
                request.query = {{"comp", "block"}, {"blockid", BlockId(number)}};
                SetBodyFrom(request, block);
                client.SendChecked(std::move(request), block_stop);
                return std::string();
              },
              stop);
          std::vector<std::string> ids;
          std::vector<char> buffer(1 << 20);
          std::string block;
          bool ended = false;
          // Each round fills one block completely, since Read may return less than asked for; only
          // the last block may be short. A 20 MiB source of unknown length becomes blocks of 8, 8
          // and 4 MiB.
          while (!ended) {
            int number = static_cast<int>(ids.size()) + 1;
            int64_t size = BlockSize(length, number);
            block.reserve(static_cast<size_t>(size));
            while (static_cast<int64_t>(block.size()) < size) {
              if (stop.stop_requested())
                throw host::OperationCanceledException();
              size_t want = static_cast<size_t>(std::min<int64_t>(
                  static_cast<int64_t>(buffer.size()), size - static_cast<int64_t>(block.size())));
              size_t n = source->Read(buffer.data(), want);
              if (n == 0) {
                ended = true;
                break;
              }
              block.append(buffer.data(), n);
            }
            // The source ended within the first block, so nothing was handed to the pipeline and
            // one Put Blob is enough. This also covers an empty source, which becomes an empty
            // blob.
            if (ended && ids.empty()) {
              AzureBlobClient::Request request;
              request.body = std::move(block);
              put_blob(std::move(request));
              return;
            }
            // Reached when the source ends exactly on a block boundary: 16 MiB of unknown length
            // fill two blocks, and the third round reads nothing.
            if (block.empty())
              break;
            // The block is not cleared here, so the next round counts on HandOver to have taken
            // its content. A false result stops the reading.
            if (!pipeline.HandOver(number, block))
              break;
            ids.push_back(BlockId(number));
          }
          // Must come before the commit, because the block list may name only blocks the service
          // already has. The commit also counts on Finish to throw when a block failed.
          pipeline.Finish();
          std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
          // The order in this list makes the order of the content, whatever order the blocks
          // arrived in. Base64 text needs no XML escaping.
          for (const auto& id : ids)
            list += "<Latest>" + id + "</Latest>";
          list += "</BlockList>";
          auto commit = AzureBlobClient::On("PUT", container, blob_name);
          commit.query = {{"comp", "blocklist"}};
          // The block requests carry no properties, so the content type, disposition and metadata
          // have to travel with the commit.
          commit.headers = blob_headers;
          commit.headers.emplace_back("Content-Type", "application/xml");
          commit.body = std::move(list);
          client.SendChecked(std::move(commit), stop);
        },
        stop);
  } catch (...) {
    // A second failure from closing is swallowed; the bare throw below then rethrows the first
    // one, as the inner handler has ended by that point.
    try {
      close();
    } catch (...) {
      // The upload's failure is the one to report.
    }
    throw;
  }
  // Stands outside the try block, so a failing Close reaches the caller and is not attempted a
  // second time.
  close();
}

// Returns true or throws. The file is handed over with close_source set, so a failure to close it
// counts as a failure of the save. RethrowMapped must not return, as no value follows it.
bool AzureStorageProvider::SaveBlobFileAsync(const std::string& container_name,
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

StreamPtr AzureStorageProvider::GetBlobStreamAsync(const std::string& container_name,
                                                   const std::string& blob_name,
                                                   std::stop_token stop) {
  ObjectNameGuard::Check(container_name, blob_name);
  std::string container = host::LowerAscii(container_name);
  return AzureMapped(
      [&]() -> StreamPtr {
        const AzureBlobClient& client = Client();
        // The stream calls this after the method has returned, so the names and the token are
        // captured by value. The client is captured by reference: the provider must not be
        // disposed while the stream is still being read.
        auto fetch = [&client, container, blob_name, stop](int64_t first, int64_t last,
                                                           const std::string& etag) {
          auto request = AzureBlobClient::On("GET", container, blob_name);
          // Both ends are inclusive: 0 and 99 ask for 100 bytes.
          request.headers.emplace_back(
              "Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
          // Ties later ranges to the version read first. If the blob is replaced in between, the
          // service answers 412 and the check below throws instead of mixing two versions.
          if (!etag.empty())
            request.headers.emplace_back("If-Match", etag);
          return client.Send(std::move(request), {}, stop);
        };
        // Converts the error itself, because reads made after this method returns no longer run
        // inside AzureMapped.
        auto check = [](const host::HttpResponse& answer) {
          if (answer.status >= 300) {
            throw Convert(AzureBlobClient::ErrorOf(answer, answer.body));
          }
        };
        return std::make_unique<HttpRangeReadStream>(fetch, check,
                                                     HttpRangeReadStream::kDefaultPiece, stop);
      },
      stop);
}

bool AzureStorageProvider::GetBlobFileAsync(const std::string& container_name,
                                            const std::string& blob_name,
                                            const std::string& file_path, std::stop_token stop) {
  try {
    ObjectNameGuard::Check(container_name, blob_name);
    std::string container = host::LowerAscii(container_name);
    AzureMapped(
        [&] {
          const AzureBlobClient& client = Client();
          // The download ends within this call, so references are enough here, and the check may
          // throw the raw error for AzureMapped to convert.
          HttpRangeDownload download(
              [&client, &container, &blob_name](
                  int64_t first, int64_t last, const std::string& etag,
                  const host::HttpBodySink& sink, std::stop_token range_stop) {
                auto request = AzureBlobClient::On("GET", container, blob_name);
                HttpRangeDownload::AddRangeHeaders(request.headers, first, last, etag);
                return client.Send(std::move(request), sink, range_stop);
              },
              [](const host::HttpResponse& answer, const std::string& body) {
                if (answer.status >= 300)
                  throw AzureBlobClient::ErrorOf(answer, body);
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

// Combines two requests: the blob's own headers and the access setting of its container. Neither
// status is looked at here, so both rely on SendChecked to throw.
BlobDescriptor AzureStorageProvider::GetBlobDescriptorAsync(const std::string& container_name,
                                                            const std::string& blob_name) {
  ObjectNameGuard::Check(container_name, blob_name);
  std::string container = host::LowerAscii(container_name);
  return AzureMapped([&] {
    host::HttpResponse head =
        Client().SendChecked(AzureBlobClient::On("HEAD", container, blob_name));
    auto acl = AzureBlobClient::On("GET", container);
    acl.query = {{"restype", "container"}, {"comp", "acl"}};
    host::HttpResponse access = Client().SendChecked(std::move(acl));
    BlobDescriptor descriptor;
    descriptor.Name = blob_name;
    descriptor.Container = container;
    descriptor.Url = Client().BlobUrl(container, blob_name);
    // The level belongs to the container, not the blob: a missing or empty header means private,
    // and any other value counts as public.
    descriptor.Security = access.Header("x-ms-blob-public-access").value_or("").empty()
                              ? BlobSecurity::Private
                              : BlobSecurity::Public;
    descriptor.ContentType = head.Header("content-type");
    descriptor.ContentMD5 = "";
    if (auto md5 = head.Header("content-md5"); md5 && !md5->empty()) {
      static const char* hex = "0123456789ABCDEF";
      std::string text;
      // The header is Base64 and the descriptor wants upper-case hex: byte 0xAF becomes "AF". The
      // byte must be unsigned, or values from 0x80 up would shift to a negative index.
      for (unsigned char b : Base64Decode(*md5)) {
        text += hex[b >> 4];
        text += hex[b & 15];
      }
      descriptor.ContentMD5 = text;
    }
    std::string etag = head.Header("etag").value_or("");
    etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
    descriptor.ETag = etag;
    if (auto modified = head.Header("last-modified"))
      descriptor.LastModified = ParseHttpDate(*modified);
    descriptor.Length = ParseInteger(head.Header("content-length")).value_or(0);
    return descriptor;
  });
}

// Uses Send so that 404 can become false; a missing container gives the same answer. Other
// failures throw, so false does not stand for a refused or broken request.
bool AzureStorageProvider::DoesBlobExistAsync(const std::string& container_name,
                                              const std::string& blob_name) {
  ObjectNameGuard::Check(container_name, blob_name);
  return AzureMapped([&] {
    host::HttpResponse head =
        Client().Send(AzureBlobClient::On("HEAD", host::LowerAscii(container_name), blob_name));
    if (head.status == 404)
      return false;
    if (head.status >= 300)
      throw AzureBlobClient::ErrorOf(head, head.body);
    return true;
  });
}

void AzureStorageProvider::DeleteBlobAsync(const std::string& container_name,
                                           const std::string& blob_name) {
  ObjectNameGuard::Check(container_name, blob_name);
  AzureMapped([&] {
    host::HttpResponse answer =
        Client().Send(AzureBlobClient::On("DELETE", host::LowerAscii(container_name), blob_name));
    if (answer.status == 404)
      return;
    if (answer.status >= 300)
      throw AzureBlobClient::ErrorOf(answer, answer.body);
  });
}

// Returns total and free space, not total and used: 1000 and 400 in the metadata give (1000, 600).
// Missing, malformed or contradictory numbers give (-1, -1), and so does a disposed provider, as
// Client() is called inside the try block.
std::pair<int64_t, int64_t> AzureStorageProvider::GetFreeSpaceInformationAsync(
    const std::string& container_name) {
  try {
    if (!ObjectNameGuard::IsSafe(container_name))
      return {-1, -1};
    auto request = AzureBlobClient::On("HEAD", host::LowerAscii(container_name));
    request.query = {{"restype", "container"}};
    host::HttpResponse answer = Client().Send(std::move(request));
    if (answer.status >= 300)
      return {-1, -1};
    auto total = ParseInteger(answer.Header("x-ms-meta-ms-total-space"));
    auto used = ParseInteger(answer.Header("x-ms-meta-ms-used-space"));
    if (!total || !used || *total <= 0 || *used < 0 || *total < *used)
      return {-1, -1};
    return {*total, *total - *used};
  } catch (...) {
    return {-1, -1};
  }
}

}  // namespace storage
