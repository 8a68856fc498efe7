#include "docdb/engine/stored_text_array.h"

#include <cstring>
#include <string_view>

#include "docdb/document/collation.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

constexpr uint8_t kTextElement = 0x02;

int32_t ReadInt32(const uint8_t* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

std::optional<int> CompareStoredTextArray(const uint8_t* bytes, const uint8_t* end,
                                          const std::vector<BsonValue>& items) {
  if (end - bytes < 5)
    return std::nullopt;
  const int32_t length = ReadInt32(bytes);
  if (length < 5 || length > end - bytes || bytes[length - 1] != 0)
    return std::nullopt;
  const uint8_t* limit = bytes + length - 1;  // the array's closing zero
  const uint8_t* p = bytes + 4;
  int order = 0;
  size_t count = 0;
  // Every element is read, as decoding would: a damaged one after the deciding element still
  // leaves the decision to the decoded compare.
  while (p < limit) {
    if (*p++ != kTextElement)
      return std::nullopt;
    const void* name_end = std::memchr(p, 0, static_cast<size_t>(limit - p));
    if (name_end == nullptr)
      return std::nullopt;
    for (; p < name_end; ++p) {
      if (*p >= 0x80)
        return std::nullopt;  // names are the positions' digits
    }
    ++p;
    if (limit - p < 4)
      return std::nullopt;
    const int32_t size = ReadInt32(p);  // the text and its zero
    p += 4;
    if (size < 1 || size > limit - p || p[size - 1] != 0)
      return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(size - 1));
    p += size;
    if (!Utf8::IsValid(text))
      return std::nullopt;
    if (order == 0 && count < items.size()) {
      if (!items[count].IsString())
        return std::nullopt;
      // Elements compare as values do on their own: under the binary collation, whatever the
      // index's.
      order = Collation::Binary().Compare(text, items[count].AsString());
    }
    ++count;
  }
  if (order != 0)
    return order;
  return count < items.size() ? -1 : count > items.size() ? 1 : 0;
}

}  // namespace docdb
