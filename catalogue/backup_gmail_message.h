#pragma once
// One Gmail message of a user, in the user's gmail.db9: its metadata, label set, the path of its
// stored MIME object and its attachment list. Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class BackupGmailMessage {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  TextList LabelIds;
  OptionalText ThreadId;
  OptionalText MsgID;
  OptionalText From;
  OptionalText To;
  OptionalText Subject;
  OptionalText Snippet;
  int64_t InternalDate = 0;
  OptionalText MimeFilePath;
  int64_t FileSize = 0;
  TextList Attachments;
  int32_t IsDeleted = 0;  // a number, not a flag: queries set it to 1 when the message goes
};

}  // namespace catalogue
