#pragma once
// The fixed table between Windows language code identifiers and culture names (428 entries;
// 127 is the invariant culture, whose name is empty). Read-only, shared by all threads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace docdb {

struct LCID {
  static constexpr int32_t kInvariant = 127;

  // The identifier of the entry with exactly that name; ZoltException code 0 "Invalid culture
  // name" when none.
  static int32_t GetLCID(std::string_view name);
  // The entry's name; ArgumentException "Invalid LCID code" when none.
  static std::string GetCulture(int32_t id);
  // The process's culture is the invariant culture.
  static int32_t Current();
  static size_t Count();
};

}  // namespace docdb
