#pragma once
// The value types that stored Google resources share: any JSON value kept as it was read, and the
// string-keyed maps whose keys are written exactly as held, in the order they were read.
#include <string>

#include <nlohmann/json.hpp>

namespace records {

using JsonElement = nlohmann::ordered_json;

template <class V>
using StringMap = nlohmann::ordered_map<std::string, V>;

}  // namespace records
