#pragma once
// One Gmail thread of a user, in the user's gmail.db9, with its label set and its deletion mark.
// Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class BackupGmailThread {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  TextList LabelIds;
  OptionalText ThreadId;
  OptionalText From;
  OptionalText To;
  OptionalText Subject;
  OptionalText Snippet;
  int64_t InternalDate = 0;
  int32_t IsDeleted = 0;  // a number, not a flag: queries set it to 1 when the thread goes
  bool HasAttachment = false;
};

}  // namespace catalogue
