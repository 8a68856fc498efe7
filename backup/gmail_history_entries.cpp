#include "backup/gmail_history_entries.h"

#include "google/gmail_types.h"

namespace backup {

std::vector<catalogue::GmailHistoryEntry> GmailHistoryEntries(
    const std::optional<std::vector<google::GmailHistoryChange>>& changes) {
  std::vector<catalogue::GmailHistoryEntry> entries;
  if (!changes)
    return entries;
  for (const google::GmailHistoryChange& change : *changes) {
    catalogue::GmailHistoryEntry entry;
    if (change.LabelIds)
      entry.LabelIds =
          std::vector<catalogue::OptionalText>(change.LabelIds->begin(), change.LabelIds->end());
    entry.MessageId = change.Message.Id;
    entry.ThreadId = change.Message.ThreadId;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace backup
