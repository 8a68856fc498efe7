// The Azure provider's leftovers: blobs that a killed upload of blocks left with uncommitted
// blocks and no committed version. The service lists them only on request and drops them after a
// week; here each one is committed empty (never over a committed blob) and then deleted.
#include <pugixml.hpp>

#include <chrono>
#include <map>
#include <set>

#include "host/ascii_text.h"
#include "host/http_client.h"
#include "host/operation_canceled_exception.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/date_text.h"
#include "storage/object_name_guard.h"

namespace storage {
namespace {

// Name -> last modification, of the blobs under the prefix; with `uncommitted` those without a
// committed version too.
std::map<std::string, std::optional<DateTimeOffset>> ListBlobs(const AzureBlobClient& client,
                                                               const std::string& container,
                                                               const std::string& prefix,
                                                               bool uncommitted,
                                                               std::stop_token stop) {
  std::map<std::string, std::optional<DateTimeOffset>> blobs;
  std::string marker;
  do {
    auto list = AzureBlobClient::On("GET", container);
    list.query = {{"restype", "container"}, {"comp", "list"}, {"prefix", prefix}};
    if (uncommitted)
      list.query.emplace_back("include", "uncommittedblobs");
    if (!marker.empty())
      list.query.emplace_back("marker", marker);
    host::HttpResponse answer = client.Send(std::move(list), {}, stop);
    if (answer.status == 404)
      return blobs;  // no container: nothing was ever uploaded
    if (answer.status >= 300)
      throw AzureBlobClient::ErrorOf(answer, answer.body);
    pugi::xml_document document;
    document.load_buffer(answer.body.data(), answer.body.size());
    pugi::xml_node results = document.child("EnumerationResults");
    for (pugi::xml_node blob : results.child("Blobs").children("Blob")) {
      blobs[blob.child_value("Name")] =
          ParseHttpDate(blob.child("Properties").child_value("Last-Modified"));
    }
    marker = results.child_value("NextMarker");
  } while (!marker.empty());
  return blobs;
}

}  // namespace

int64_t AzureStorageProvider::DeleteUploadLeftoversAsync(
    const std::string& container_name, const std::string& prefix,
    std::optional<std::chrono::seconds> older_than, std::stop_token stop) {
  if (!prefix.empty())
    ObjectNameGuard::Check(container_name, prefix);
  const std::string container = host::LowerAscii(container_name);
  const std::string blob_prefix = prefix.empty() ? "" : prefix + "/";
  const auto now = std::chrono::system_clock::now();
  int64_t removed = 0;
  try {
    const AzureBlobClient& client = Client();
    auto committed = ListBlobs(client, container, blob_prefix, false, stop);
    for (const auto& [name, modified] : ListBlobs(client, container, blob_prefix, true, stop)) {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      if (committed.contains(name))
        continue;  // its uncommitted blocks go with the blob's next commit
      if (older_than && (!modified || now - modified->Utc <= *older_than))
        continue;
      auto commit = AzureBlobClient::On("PUT", container, name);
      commit.query = {{"comp", "blocklist"}};
      commit.headers = {{"Content-Type", "application/xml"}, {"If-None-Match", "*"}};
      commit.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList></BlockList>";
      host::HttpResponse made = client.Send(std::move(commit), {}, stop);
      if (made.status == 409 || made.status == 412)
        continue;  // committed meanwhile: a finished blob stays
      if (made.status >= 300)
        throw AzureBlobClient::ErrorOf(made, made.body);
      client.SendChecked(AzureBlobClient::On("DELETE", container, name), stop);
      ++removed;
    }
  } catch (const AzureRequestFailed& error) {
    throw Convert(error);
  } catch (const host::HttpException&) {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    throw StorageException(StorageErrorCode::GenericException, std::current_exception());
  }
  return removed;
}

}  // namespace storage
