#include "docdb/engine/engine_pragmas.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "docdb/document/bson_document.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/header_page.h"

namespace docdb {
namespace {

namespace hp = header_page;
// The page stores the timeout in whole seconds and memory holds ticks: 60 seconds become
// 600,000,000.
constexpr int64_t kTicksPerSecond = 10'000'000;

// The platform's integer conversion of a value: Null gives 0, numbers round half to even with
// an overflow check, text is parsed as a number, a Boolean gives 1 or 0.
int64_t ToInteger(const BsonValue& value, int64_t min, int64_t max) {
  double number;
  switch (value.Type()) {
    case BsonType::Null:
      return 0;
    case BsonType::Boolean:
      return value.AsBoolean() ? 1 : 0;
    case BsonType::String: {
      const std::string& text = value.AsString();
      char* end = nullptr;
      number = std::strtod(text.c_str(), &end);
      // strtod stops at the first character it cannot use, so the end pointer shows whether the
      // whole text was a number: "12" passes, "12x" and "" throw.
      if (text.empty() || end == text.c_str() || *end != '\0') {
        throw FormatException("Input string was not in a correct format.");
      }
      break;
    }
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::Double:
    case BsonType::Decimal: {
      // The caller's range picks the accessor: the 32-bit limits go through AsInt32, the 64-bit
      // ones through AsInt64.
      int64_t result = min < INT32_MIN || max > INT32_MAX ? value.AsInt64() : value.AsInt32();
      return result;
    }
    default:
      throw InvalidCastException();
  }
  // Only text gets this far. In the default rounding mode "2.5" gives 2 and "3.5" gives 4.
  number = std::nearbyint(number);
  // Written as a negated range test so that NaN, which strtod accepts as text and which fails both
  // comparisons, also throws.
  if (!(number >= static_cast<double>(min) && number <= static_cast<double>(max))) {
    throw OverflowException();
  }
  return static_cast<int64_t>(number);
}

// Never returns, so the code after a call in Set runs only for values that passed the check.
void Invalid(const std::string& message) {
  throw ZoltException(0, message);
}

}  // namespace

EnginePragmas::EnginePragmas()
    : collation_(std::make_shared<docdb::Collation>(Collation::Default())) {}

// Delegates to the default constructor first because Read dereferences the current collation to
// compare it with the stored one.
EnginePragmas::EnginePragmas(const BufferSlice& buffer) : EnginePragmas() {
  Read(buffer);
}

void EnginePragmas::Read(const BufferSlice& buffer) {
  user_version_.store(buffer.ReadInt32(hp::kUserVersion));
  int32_t lcid = buffer.ReadInt32(hp::kCollationLcid);
  auto options = static_cast<CompareOptions>(buffer.ReadInt32(hp::kCollationOptions));
  // A file's collation never changes, so readers on other threads never see this pointer move
  // once the engine is open.
  if (collation_->LCID() != lcid || collation_->SortOptions() != options) {
    collation_ = std::make_shared<docdb::Collation>(lcid, options);
  }
  // The tick count outgrows 32 bits from 215 seconds on, so the field is 64-bit.
  timeout_ticks_.store(static_cast<int64_t>(buffer.ReadInt32(hp::kTimeout)) * kTicksPerSecond);
  int64_t limit = buffer.ReadInt64(hp::kLimitSize);
  // Zero in the page means no limit. UpdateBuffer writes kNoLimit itself, which is not zero and
  // reads back unchanged.
  limit_size_.store(limit == 0 ? kNoLimit : limit);
  utc_date_.store(buffer.ReadByte(hp::kUtcDate) != 0);
  checkpoint_.store(buffer.ReadInt32(hp::kCheckpoint));
  dirty_.store(false);
}

void EnginePragmas::UpdateBuffer(BufferSlice& buffer) {
  if (!dirty_.load())
    return;
  buffer.WriteInt32(user_version_.load(), hp::kUserVersion);
  buffer.WriteInt32(collation_->LCID(), hp::kCollationLcid);
  buffer.WriteInt32(static_cast<int32_t>(collation_->SortOptions()), hp::kCollationOptions);
  // The division loses nothing: the default, Read and Set all store whole multiples of a second.
  buffer.WriteInt32(static_cast<int32_t>(timeout_ticks_.load() / kTicksPerSecond), hp::kTimeout);
  buffer.Write(static_cast<uint8_t>(utc_date_.load() ? 1 : 0), hp::kUtcDate);
  buffer.WriteInt32(checkpoint_.load(), hp::kCheckpoint);
  buffer.WriteInt64(limit_size_.load(), hp::kLimitSize);
  dirty_.store(false);
}

// An unknown name throws here, so Get and Set switch only on a valid id.
EnginePragmas::Name EnginePragmas::Find(std::string_view name) {
  static const std::pair<const char*, Name> kNames[] = {
      {"USER_VERSION", Name::UserVersion}, {"COLLATION", Name::Collation},
      {"TIMEOUT", Name::Timeout},          {"LIMIT_SIZE", Name::LimitSize},
      {"UTC_DATE", Name::UtcDate},         {"CHECKPOINT", Name::Checkpoint}};
  for (auto& [text, id] : kNames) {
    if (CompareOrdinalIgnoreCase(name, text) == 0)
      return id;
  }
  throw ZoltException(0, "Pragma `" + std::string(name) + "` not exist");
}

BsonValue EnginePragmas::Get(std::string_view name) const {
  switch (Find(name)) {
    case Name::UserVersion:
      return BsonValue(user_version_.load());
    case Name::Collation:
      return BsonValue(collation_->ToString());
    case Name::Timeout:
      return BsonValue(static_cast<int32_t>(timeout_ticks_.load() / kTicksPerSecond));
    case Name::LimitSize:
      return BsonValue(limit_size_.load());
    case Name::UtcDate:
      return BsonValue(utc_date_.load());
    case Name::Checkpoint:
      return BsonValue(checkpoint_.load());
  }
  return BsonValue::Null;
}

// Checks and conversions all come before the store, so a rejected value leaves both the settings
// and the dirty flag as they were.
void EnginePragmas::Set(std::string_view name, const BsonValue& value, bool validate,
                        const HeaderPage* header) {
  Name id = Find(name);
  if (validate) {
    switch (id) {
      // Only a call without validation can reach the collation store below.
      case Name::Collation:
        Invalid("Pragma COLLATION is read only. Use Rebuild options.");
        break;
      case Name::Timeout:
        if (value.CompareTo(BsonValue(0)) <= 0)
          Invalid("Pragma TIMEOUT must be greater than zero");
        break;
      case Name::LimitSize:
        if (value.CompareTo(BsonValue(32768)) < 0) {
          Invalid("Pragma LIMIT_SIZE must be at least 4 pages (32768 bytes)");
        }
        // Page IDs start at 0, so the file spans LastPageID + 1 pages: with a last page of 9 the
        // limit must be at least 10 * 8192 = 81920 bytes.
        if (header != nullptr &&
            ToInteger(value, INT64_MIN, INT64_MAX) <
                (static_cast<int64_t>(header->LastPageID.load()) + 1) * kPageSize) {
          Invalid("Pragma LIMIT_SIZE must be greater or equal to the current file size");
        }
        break;
      case Name::Checkpoint:
        if (value.CompareTo(BsonValue(0)) < 0) {
          Invalid("Pragma CHECKPOINT must be greater or equal to zero");
        }
        break;
      default:
        break;
    }
  }
  switch (id) {
    case Name::UserVersion:
      user_version_.store(static_cast<int32_t>(ToInteger(value, INT32_MIN, INT32_MAX)));
      break;
    case Name::Collation:
      collation_ = std::make_shared<docdb::Collation>(value.AsString());
      break;
    case Name::Timeout:
      timeout_ticks_.store(ToInteger(value, INT32_MIN, INT32_MAX) * kTicksPerSecond);
      break;
    case Name::LimitSize:
      limit_size_.store(ToInteger(value, INT64_MIN, INT64_MAX));
      break;
    case Name::UtcDate:
      utc_date_.store(value.AsBoolean());
      break;
    case Name::Checkpoint:
      checkpoint_.store(static_cast<int32_t>(ToInteger(value, INT32_MIN, INT32_MAX)));
      break;
  }
  // Raised after the store, and also when the new value equals the old one.
  dirty_.store(true);
}

}  // namespace docdb
