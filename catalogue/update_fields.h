#pragma once
// The changes of one UpdateEx: field names (fixed texts; "+Name" adds, "-Name" subtracts, any
// other name sets) with their values, applied in the order given. A missing value drops its
// entry. Enumeration members travel as their numbers (FieldEnum).
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "catalogue/constant_text.h"
#include "docdb/document/date_time.h"

namespace catalogue {

struct EnumNumber {
  int32_t value;
};

using FieldValue = std::variant<std::monostate, int32_t, int64_t, double, float, std::string, bool,
                                docdb::DateTime, EnumNumber>;

template <class E>
requires std::is_enum_v<E> FieldValue FieldEnum(E value) {
  return EnumNumber{static_cast<int32_t>(value)};
}

// An aggregate, so that the name is made from the caller's literal where it is written.
struct UpdateField {
  ConstantText name;
  FieldValue value;
};
using UpdateFields = std::vector<UpdateField>;

// The key of the record to update: an integer is written into the statement, a text is passed
// as a parameter.
using UpdateKey = std::variant<int32_t, int64_t, std::string>;

}  // namespace catalogue
