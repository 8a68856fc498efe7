#include "records/json_error.h"

namespace records {

JsonError::JsonError(std::string message)
    : std::runtime_error(message), message_(std::move(message)), what_(message_) {}

void JsonError::PrependPath(std::string_view segment) {
  path_.insert(0, segment);
  what_ = message_ + " (at $" + path_ + ")";
}

}  // namespace records
