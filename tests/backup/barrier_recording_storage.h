#pragma once
// A storage provider that passes every call on to another one and records, in their order, the
// saves (deferred or durable on return) and the barriers. At a barrier it first runs a hook,
// which may look at the catalogue, and fails the barrier with a StorageException when the hook
// says so; a failed barrier is not passed on. Thread-safe; header only.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/i_storage_provider.h"
#include "storage/storage_error.h"

namespace backup_test {

class BarrierRecordingStorage : public storage::IStorageProvider {
 public:
  enum class Kind { Save, DeferredSave, Barrier };
  struct Event {
    Kind kind;
    std::string blob;  // none for a barrier
  };

  explicit BarrierRecordingStorage(std::shared_ptr<storage::IStorageProvider> inner)
      : inner_(std::move(inner)) {}

  // Runs at each barrier with the events before it; false fails the barrier.
  void OnBarrier(std::function<bool(const std::vector<Event>&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  bool SaveBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                         const std::string& file_path, std::stop_token stop = {}) override {
    bool saved = inner_->SaveBlobFileAsync(container_name, blob_name, file_path, stop);
    Record(Kind::Save, blob_name);
    return saved;
  }
  bool SaveBlobFileDeferredAsync(const std::string& container_name, const std::string& blob_name,
                                 const std::string& file_path, std::stop_token stop = {}) override {
    bool saved = inner_->SaveBlobFileDeferredAsync(container_name, blob_name, file_path, stop);
    Record(Kind::DeferredSave, blob_name);
    return saved;
  }
  void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                           storage::Stream* source, const storage::BlobProperties* properties,
                           bool close_source, std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override {
    inner_->SaveBlobStreamAsync(container_name, blob_name, source, properties, close_source, length,
                                stop);
    Record(Kind::Save, blob_name);
  }
  void SaveBlobStreamDeferredAsync(const std::string& container_name, const std::string& blob_name,
                                   storage::Stream* source,
                                   const storage::BlobProperties* properties, bool close_source,
                                   std::optional<int64_t> length = std::nullopt,
                                   std::stop_token stop = {}) override {
    inner_->SaveBlobStreamDeferredAsync(container_name, blob_name, source, properties, close_source,
                                        length, stop);
    Record(Kind::DeferredSave, blob_name);
  }
  void SyncDeferredSavesAsync() override {
    std::function<bool(const std::vector<Event>&)> hook;
    std::vector<Event> before;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
      before = events_;
    }
    if (hook && !hook(before))
      throw storage::StorageException(storage::StorageErrorCode::GenericException,
                                      "Injected barrier failure");
    inner_->SyncDeferredSavesAsync();
    Record(Kind::Barrier, "");
  }

  bool GetBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                        const std::string& file_path, std::stop_token stop = {}) override {
    return inner_->GetBlobFileAsync(container_name, blob_name, file_path, stop);
  }
  storage::StreamPtr GetBlobStreamAsync(const std::string& container_name,
                                        const std::string& blob_name,
                                        std::stop_token stop = {}) override {
    return inner_->GetBlobStreamAsync(container_name, blob_name, stop);
  }
  storage::BlobDescriptor GetBlobDescriptorAsync(const std::string& container_name,
                                                 const std::string& blob_name) override {
    return inner_->GetBlobDescriptorAsync(container_name, blob_name);
  }
  bool DoesBlobExistAsync(const std::string& container_name,
                          const std::string& blob_name) override {
    return inner_->DoesBlobExistAsync(container_name, blob_name);
  }
  void DeleteBlobAsync(const std::string& container_name, const std::string& blob_name) override {
    inner_->DeleteBlobAsync(container_name, blob_name);
  }
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(
      const std::string& container_name) override {
    return inner_->GetFreeSpaceInformationAsync(container_name);
  }
  int64_t DeleteUploadLeftoversAsync(const std::string& container_name, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override {
    return inner_->DeleteUploadLeftoversAsync(container_name, prefix, older_than, stop);
  }
  void Dispose() override { inner_->Dispose(); }

 private:
  void Record(Kind kind, const std::string& blob) {
    std::lock_guard lock(mutex_);
    events_.push_back({kind, blob});
  }

  std::shared_ptr<storage::IStorageProvider> inner_;
  mutable std::mutex mutex_;
  std::function<bool(const std::vector<Event>&)> hook_;
  std::vector<Event> events_;
};

}  // namespace backup_test
