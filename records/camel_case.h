#pragma once
// The member naming of the Google resource JSON: a model member name in camel case
// ("ETag" -> "eTag", "ICalUID" -> "iCalUID", "ID" -> "id"). Only ASCII letters change.
#include <string>
#include <string_view>

namespace records {

std::string CamelCase(std::string_view name);

}  // namespace records
