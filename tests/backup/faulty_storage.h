#pragma once
// A storage provider that passes every call on to another one, except the calls that a fault
// rule catches: those return false, throw a StorageException or a cancellation instead. Rules
// match an operation and a blob name; each catches a number of calls or all of them. Calls are
// counted per operation and blob. Safe to use from several threads at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/i_storage_provider.h"

namespace backup_test {

class FaultyStorage : public storage::IStorageProvider {
 public:
  enum class Operation {
    SaveFile,
    GetFile,
    SaveStream,
    GetStream,
    Descriptor,
    Exists,
    Delete,
    FreeSpace,
    Leftovers,
    Any,   // in a rule only: every operation
    Save,  // in a rule and in Calls only: SaveFile and SaveStream, a blob stored either way
  };
  enum class Fault {
    ReturnFalse,  // calls without a boolean result throw as with Throw
    Throw,        // a StorageException GenericException "Injected fault: <blob>"
    Cancel,       // host::OperationCanceledException
  };
  static constexpr int32_t kEveryCall = -1;

  explicit FaultyStorage(std::shared_ptr<storage::IStorageProvider> inner);

  // Whether `actual` (an operation as hooks see it) is one that `wanted` names.
  static bool Covers(Operation wanted, Operation actual);

  // The next `times` calls of `operation` on a blob name for which `match` holds fail with
  // `fault` (kEveryCall: all of them). The first rule that matches a call takes it.
  void AddFault(Operation operation, std::function<bool(const std::string&)> match, Fault fault,
                int32_t times = kEveryCall);
  // A rule for blob names that contain `part` ("" matches every name; with Any, every call).
  void FailBlobsContaining(Operation operation, const std::string& part, Fault fault,
                           int32_t times = kEveryCall);
  void ClearFaults();
  // Runs before every call is passed on or failed (for example to cancel during a call).
  void OnCall(std::function<void(Operation, const std::string&)> hook);

  // Calls of the operation on the blob, failed ones included; without a blob, on every blob.
  int32_t Calls(Operation operation, const std::string& blob_name) const;
  int32_t Calls(Operation operation) const;
  // Calls that a rule failed.
  int32_t Faults() const;

  bool SaveBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                         const std::string& file_path, std::stop_token stop = {}) override;
  bool GetBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                        const std::string& file_path, std::stop_token stop = {}) override;
  void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                           storage::Stream* source, const storage::BlobProperties* properties,
                           bool close_source, std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override;
  storage::StreamPtr GetBlobStreamAsync(const std::string& container_name,
                                        const std::string& blob_name,
                                        std::stop_token stop = {}) override;
  storage::BlobDescriptor GetBlobDescriptorAsync(const std::string& container_name,
                                                 const std::string& blob_name) override;
  bool DoesBlobExistAsync(const std::string& container_name, const std::string& blob_name) override;
  void DeleteBlobAsync(const std::string& container_name, const std::string& blob_name) override;
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(
      const std::string& container_name) override;
  // Intercepted under the prefix's name.
  int64_t DeleteUploadLeftoversAsync(const std::string& container_name, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override;
  void Dispose() override { inner_->Dispose(); }

 private:
  struct Rule {
    Operation operation;
    std::function<bool(const std::string&)> match;
    Fault fault;
    int32_t remaining;
  };

  // Counts the call; true when a rule fails it with ReturnFalse. Throws for Throw and Cancel.
  bool Intercept(Operation operation, const std::string& blob_name);

  std::shared_ptr<storage::IStorageProvider> inner_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::function<void(Operation, const std::string&)> hook_;
  std::map<std::pair<Operation, std::string>, int32_t> calls_;
  int32_t faults_ = 0;
};

}  // namespace backup_test
