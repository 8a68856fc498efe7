#pragma once
// The names providers give the temporary copy of an upload in progress beside its target:
// target + "." + 32 lower-case hexadecimal digits + ".tmp" (the SMB provider also keeps a
// replaced blob aside as target + "." + the same digits + ".old"). Only these names are a
// provider's own leftovers; no blob name of the tasks ends this way.
#include <optional>
#include <string>
#include <string_view>

namespace storage {

class UploadTemporaryName {
 public:
  // Whether the file name (no folder) is a temporary of that form with the suffix (".tmp").
  static bool Matches(std::string_view file_name, std::string_view suffix = ".tmp");
  // The target's file name of a matching name; none for any other name.
  static std::optional<std::string> TargetOf(std::string_view file_name,
                                             std::string_view suffix = ".tmp");
};

}  // namespace storage
