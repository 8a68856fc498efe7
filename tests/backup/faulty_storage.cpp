#include "tests/backup/faulty_storage.h"

#include <optional>

#include "host/operation_canceled_exception.h"
#include "storage/storage_error.h"

namespace backup_test {

FaultyStorage::FaultyStorage(std::shared_ptr<storage::IStorageProvider> inner)
    : inner_(std::move(inner)) {}

bool FaultyStorage::Covers(Operation wanted, Operation actual) {
  return wanted == actual || wanted == Operation::Any ||
         (wanted == Operation::Save &&
          (actual == Operation::SaveFile || actual == Operation::SaveStream));
}

void FaultyStorage::AddFault(Operation operation, std::function<bool(const std::string&)> match,
                             Fault fault, int32_t times) {
  std::lock_guard lock(mutex_);
  rules_.push_back({operation, std::move(match), fault, times});
}

void FaultyStorage::FailBlobsContaining(Operation operation, const std::string& part, Fault fault,
                                        int32_t times) {
  AddFault(
      operation,
      [part](const std::string& blob_name) { return blob_name.find(part) != std::string::npos; },
      fault, times);
}

void FaultyStorage::ClearFaults() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

void FaultyStorage::OnCall(std::function<void(Operation, const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

int32_t FaultyStorage::Calls(Operation operation, const std::string& blob_name) const {
  std::lock_guard lock(mutex_);
  int32_t total = 0;
  for (const auto& [key, count] : calls_)
    if (key.second == blob_name && Covers(operation, key.first))
      total += count;
  return total;
}

int32_t FaultyStorage::Calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  int32_t total = 0;
  for (const auto& [key, count] : calls_)
    if (Covers(operation, key.first))
      total += count;
  return total;
}

int32_t FaultyStorage::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

bool FaultyStorage::Intercept(Operation operation, const std::string& blob_name) {
  std::function<void(Operation, const std::string&)> hook;
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    ++calls_[{operation, blob_name}];
    hook = hook_;
    for (Rule& rule : rules_) {
      if (!Covers(rule.operation, operation) || rule.remaining == 0 || !rule.match(blob_name))
        continue;
      if (rule.remaining > 0)
        --rule.remaining;
      fault = rule.fault;
      ++faults_;
      break;
    }
  }
  if (hook)
    hook(operation, blob_name);
  if (!fault)
    return false;
  if (*fault == Fault::Cancel)
    throw host::OperationCanceledException();
  bool has_boolean_result = operation == Operation::SaveFile || operation == Operation::GetFile ||
                            operation == Operation::Exists;
  if (*fault == Fault::ReturnFalse && has_boolean_result)
    return true;
  throw storage::StorageException(storage::StorageErrorCode::GenericException,
                                  "Injected fault: " + blob_name);
}

bool FaultyStorage::SaveBlobFileAsync(const std::string& container_name,
                                      const std::string& blob_name, const std::string& file_path,
                                      std::stop_token stop) {
  if (Intercept(Operation::SaveFile, blob_name))
    return false;
  return inner_->SaveBlobFileAsync(container_name, blob_name, file_path, stop);
}

bool FaultyStorage::GetBlobFileAsync(const std::string& container_name,
                                     const std::string& blob_name, const std::string& file_path,
                                     std::stop_token stop) {
  if (Intercept(Operation::GetFile, blob_name))
    return false;
  return inner_->GetBlobFileAsync(container_name, blob_name, file_path, stop);
}

void FaultyStorage::SaveBlobStreamAsync(const std::string& container_name,
                                        const std::string& blob_name, storage::Stream* source,
                                        const storage::BlobProperties* properties,
                                        bool close_source, std::optional<int64_t> length,
                                        std::stop_token stop) {
  Intercept(Operation::SaveStream, blob_name);
  inner_->SaveBlobStreamAsync(container_name, blob_name, source, properties, close_source, length,
                              stop);
}

storage::StreamPtr FaultyStorage::GetBlobStreamAsync(const std::string& container_name,
                                                     const std::string& blob_name,
                                                     std::stop_token stop) {
  Intercept(Operation::GetStream, blob_name);
  return inner_->GetBlobStreamAsync(container_name, blob_name, stop);
}

storage::BlobDescriptor FaultyStorage::GetBlobDescriptorAsync(const std::string& container_name,
                                                              const std::string& blob_name) {
  Intercept(Operation::Descriptor, blob_name);
  return inner_->GetBlobDescriptorAsync(container_name, blob_name);
}

bool FaultyStorage::DoesBlobExistAsync(const std::string& container_name,
                                       const std::string& blob_name) {
  if (Intercept(Operation::Exists, blob_name))
    return false;
  return inner_->DoesBlobExistAsync(container_name, blob_name);
}

void FaultyStorage::DeleteBlobAsync(const std::string& container_name,
                                    const std::string& blob_name) {
  Intercept(Operation::Delete, blob_name);
  inner_->DeleteBlobAsync(container_name, blob_name);
}

std::pair<int64_t, int64_t> FaultyStorage::GetFreeSpaceInformationAsync(
    const std::string& container_name) {
  Intercept(Operation::FreeSpace, container_name);
  return inner_->GetFreeSpaceInformationAsync(container_name);
}

int64_t FaultyStorage::DeleteUploadLeftoversAsync(const std::string& container_name,
                                                  const std::string& prefix,
                                                  std::optional<std::chrono::seconds> older_than,
                                                  std::stop_token stop) {
  Intercept(Operation::Leftovers, prefix);
  return inner_->DeleteUploadLeftoversAsync(container_name, prefix, older_than, stop);
}

}  // namespace backup_test
