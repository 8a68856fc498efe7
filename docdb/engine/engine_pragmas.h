#pragma once
// The six database-wide settings stored in the header page (bytes 76-108): USER_VERSION,
// COLLATION, TIMEOUT, LIMIT_SIZE, UTC_DATE and CHECKPOINT. They change only inside a commit,
// under the header page's lock; any thread may read them at any time (the fields are atomic,
// and the collation never changes once a file exists).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "docdb/document/bson_value.h"
#include "docdb/document/buffer_slice.h"
#include "docdb/document/collation.h"

namespace docdb {

class HeaderPage;

class EnginePragmas {
 public:
  static constexpr int64_t kNoLimit = INT64_MAX;

  // The defaults of a new header page (dirty).
  EnginePragmas();
  // Read from a header page buffer (clean).
  explicit EnginePragmas(const BufferSlice& buffer);

  // ZoltException code 0 "Pragma `<name>` not exist" for an unknown name (names ignore case).
  BsonValue Get(std::string_view name) const;
  // With `validate`, the rules of the pragma are checked against the value (and the header page,
  // when given) before it is stored.
  void Set(std::string_view name, const BsonValue& value, bool validate,
           const HeaderPage* header = nullptr);
  // Writes all six when dirty.
  void UpdateBuffer(BufferSlice& buffer);
  // Reloads all six from a header page buffer (clean afterwards).
  void Read(const BufferSlice& buffer);

  int32_t UserVersion() const { return user_version_.load(); }
  const docdb::Collation& Collation() const { return *collation_; }
  std::chrono::nanoseconds Timeout() const {
    return std::chrono::nanoseconds(timeout_ticks_.load() * 100);
  }
  int64_t LimitSize() const { return limit_size_.load(); }
  bool UtcDate() const { return utc_date_.load(); }
  int32_t Checkpoint() const { return checkpoint_.load(); }
  bool IsDirty() const { return dirty_.load(); }

 private:
  enum class Name { UserVersion, Collation, Timeout, LimitSize, UtcDate, Checkpoint };
  static Name Find(std::string_view name);

  std::atomic<int32_t> user_version_{0};
  std::shared_ptr<const docdb::Collation> collation_;
  std::atomic<int64_t> timeout_ticks_{60 * 10'000'000LL};  // 100 ns ticks
  std::atomic<int64_t> limit_size_{kNoLimit};
  std::atomic<bool> utc_date_{false};
  std::atomic<int32_t> checkpoint_{1000};
  std::atomic<bool> dirty_{true};
};

}  // namespace docdb
