#pragma once
// What the Gmail catalogue takes from the Gmail API: a label as the label list gives it, and one
// message of a history change (the labels added or removed, and the message's ids). Plain data,
// free of the API client's types.
#include "catalogue/stored_values.h"

namespace catalogue {

struct GmailListedLabel {
  OptionalText Id;
  OptionalText Name;
  OptionalText Type;
  OptionalText MessageListVisibility;
  OptionalText LabelListVisibility;
};

struct GmailHistoryEntry {
  TextList LabelIds;  // the labels added or removed; none for a deletion
  OptionalText MessageId;
  OptionalText ThreadId;
};

}  // namespace catalogue
