#pragma once
// The value forms of stored record members. A text may be absent (not stored at all) or empty
// (stored as null, read back as absent), so stored texts are optional; a list of texts may be
// absent as a whole, and each of its items may be absent. Date-times are the database's own.
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/date_time.h"
#include "docdb/document/interpreter_value.h"

namespace catalogue {

using OptionalText = std::optional<std::string>;
using TextList = std::optional<std::vector<OptionalText>>;
using docdb::DateTime;
using docdb::DateTimeOffset;

}  // namespace catalogue
