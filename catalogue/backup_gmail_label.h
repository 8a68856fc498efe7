#pragma once
// One Gmail label of a user, in the user's gmail.db9. Plain data; a label read without a type is
// a system label.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

class BackupGmailLabel {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText LabelId;
  OptionalText Name = std::string();
  OptionalText Type = std::string("system");
  OptionalText MessageListVisibility;
  OptionalText LabelListVisibility;
};

}  // namespace catalogue
