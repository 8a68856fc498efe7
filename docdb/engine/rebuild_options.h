#pragma once
// What a rebuild writes: the new file's password and collation (none: unencrypted, the
// engine's default collation).
#include <optional>
#include <string>

#include "docdb/document/collation.h"

namespace docdb {

struct RebuildOptions {
  std::optional<std::string> Password;
  std::optional<docdb::Collation> Collation;
};

}  // namespace docdb
