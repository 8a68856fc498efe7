#pragma once
// Bounded JSON reader of the Google resource JSON: strict JSON (no comments, no trailing commas,
// nothing after the value; a leading UTF-8 byte-order mark is skipped), at most kMaxDepth nested
// objects and arrays, kMaxTextBytes of text and kMaxValues values, so hostile text fails with a
// JsonError instead of exhausting the stack or memory. Duplicate member names are all kept, in
// text order.
#include <cstddef>
#include <string_view>

#include "records/json_element.h"

namespace records {

class JsonReader {
 public:
  static constexpr std::size_t kMaxDepth = 64;
  // Room for the largest Gmail message Google accepts, base64url-encoded.
  static constexpr std::size_t kMaxTextBytes = std::size_t{256} << 20;
  static constexpr std::size_t kMaxValues = std::size_t{1} << 22;

  static JsonElement Parse(std::string_view text);
};

}  // namespace records
