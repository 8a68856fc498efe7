#pragma once
// The changes of Gmail history records as the Gmail catalogue takes them: for each message of a
// change its id, its thread id and the labels added or removed (none for a deletion).
#include <optional>
#include <vector>

#include "catalogue/gmail_history_entry.h"

namespace google {
struct GmailHistoryChange;  // google/gmail_types.h
}

namespace backup {

// One list of a record (its LabelsAdded, LabelsRemoved or MessagesDeleted); none gives none.
std::vector<catalogue::GmailHistoryEntry> GmailHistoryEntries(
    const std::optional<std::vector<google::GmailHistoryChange>>& changes);

}  // namespace backup
