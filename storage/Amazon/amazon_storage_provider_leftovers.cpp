// The S3 provider's leftovers: multipart uploads that were started under the prefix and never
// completed (a killed process cannot abort its own), listed page by page and aborted.
#include <pugixml.hpp>

#include <chrono>

#include "host/ascii_text.h"
#include "host/http_client.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/date_text.h"
#include "storage/object_name_guard.h"

namespace storage {
namespace {

// One Upload entry of a listing page, with its texts copied out of the XML. An empty initiated
// means the age is unknown.
struct UnfinishedUpload {
  std::string key;
  std::string id;
  std::optional<DateTimeOffset> initiated;
};

}  // namespace

// Walks the listing page by page and aborts the matching uploads of each page before asking for
// the next. A failure midway raises and reports no count, but the aborts already made stand.
int64_t AmazonStorageProvider::DeleteUploadLeftoversAsync(
    const std::string& container_name, const std::string& prefix,
    std::optional<std::chrono::seconds> older_than, std::stop_token stop) {
  // Runs before anything is sent and outside the try block, so what the guard raises reaches the
  // caller unmapped.
  if (!prefix.empty())
    ObjectNameGuard::Check(container_name, prefix);
  // The closing slash keeps neighbours out: container "c" and prefix "p" give "c/p/", which does
  // not match "c/pq/x". With a blank container and no prefix it stays empty and matches the whole
  // bucket.
  std::string key_prefix = host::IsBlankOf(container_name, " \t\r") ? "" : container_name + "/";
  if (!prefix.empty())
    key_prefix += prefix + "/";
  // Taken once, so all pages are measured against the same moment.
  const auto now = std::chrono::system_clock::now();
  int64_t removed = 0;
  try {
    std::string key_marker;
    std::string id_marker;
    for (bool more = true; more;) {
      S3Client::Request list = S3Client::On("GET", "");
      // S3Client puts query values into the URL as they are, so they are encoded here, slashes
      // included: "c/p/" becomes "c%2Fp%2F".
      list.query = {{"uploads", ""}, {"prefix", UriEncode(key_prefix, false)}};
      if (!key_marker.empty()) {
        list.query.emplace_back("key-marker", UriEncode(key_marker, false));
        list.query.emplace_back("upload-id-marker", UriEncode(id_marker, false));
      }
      host::HttpResponse answer = Client().Send(std::move(list), {}, stop);
      if (answer.status >= 300) {
        S3Error error = S3Client::ErrorOf(answer, answer.body);
        // Some S3 look-alikes keep no list of unfinished uploads; nothing can be found there.
        if (error.Code() == "NotImplemented") {
          host::GetLogger("SysLogger")
              ->debug("The S3 service lists no unfinished multipart uploads: {}", error.what());
          return removed;
        }
        throw error;
      }
      pugi::xml_document document;
      document.load_buffer(answer.body.data(), answer.body.size());
      pugi::xml_node result = document.child("ListMultipartUploadsResult");
      std::vector<UnfinishedUpload> uploads;
      for (pugi::xml_node upload : result.children("Upload")) {
        uploads.push_back({upload.child_value("Key"), upload.child_value("UploadId"),
                           ParseIso8601(upload.child_value("Initiated"))});
      }
      // pugixml gives an empty text for a missing element, so an answer without IsTruncated counts
      // as the last page.
      more = std::string(result.child_value("IsTruncated")) == "true";
      key_marker = result.child_value("NextKeyMarker");
      id_marker = result.child_value("NextUploadIdMarker");
      // A truncated page without a marker would list the same page again.
      if (key_marker.empty())
        more = false;
      for (const UnfinishedUpload& upload : uploads) {
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        // The prefix is checked again here, so a service that ignores the prefix parameter does
        // not get foreign uploads aborted.
        if (upload.id.empty() || !upload.key.starts_with(key_prefix))
          continue;
        // An upload of unknown age may be one that runs now.
        if (older_than && (!upload.initiated || now - upload.initiated->Utc <= *older_than))
          continue;
        S3Client::Request abort = S3Client::On("DELETE", upload.key);
        abort.query = {{"uploadId", UriEncode(upload.id, false)}};
        host::HttpResponse aborted = Client().Send(std::move(abort), {}, stop);
        // NoSuchUpload means the upload was completed or aborted since the listing; it is neither
        // counted nor an error. Any other failure ends the run.
        if (aborted.status < 300)
          ++removed;
        else if (S3Client::ErrorOf(aborted, aborted.body).Code() != "NoSuchUpload")
          throw S3Client::ErrorOf(aborted, aborted.body);
      }
    }
  } catch (const S3Error& error) {
    throw AmazonStorageExtensions::ToStorageException(error);
  } catch (const host::HttpException&) {
    // A stop can surface as a transport failure of the running call, so the token decides which
    // error the caller sees.
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  }
  return removed;
}

}  // namespace storage
