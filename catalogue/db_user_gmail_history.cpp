// The writes of a backup run that follow Gmail's changes: thread rows, label changes and
// deletion marks, each call in one transaction.
#include <set>
#include <string_view>

#include "catalogue/db_user_gmail.h"
#include "catalogue/db_user_gmail_values.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/date_time.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

constexpr std::string_view kGmailAddToMessage =
    "UPDATE BackupGmailMessage SET LabelIds = UNION(LabelIds, @0) WHERE MsgID=@1";
constexpr std::string_view kGmailAddToThread =
    "UPDATE BackupGmailThread SET LabelIds = UNION(LabelIds, @0) WHERE ThreadId=@1";
constexpr std::string_view kGmailRemoveFromMessage =
    "UPDATE BackupGmailMessage SET LabelIds = EXCEPT(LabelIds, @0) WHERE MsgID=@1";
constexpr std::string_view kGmailSetThreadLabels =
    "UPDATE BackupGmailThread SET LabelIds = @0 WHERE ThreadId=@1";

bool GmailHasLabels(const GmailHistoryEntry& entry) {
  return entry.LabelIds && !entry.LabelIds->empty();
}

// Adds the ids of `labels` not yet in `seen` to `merged`, in their order.
void GmailMergeLabels(const TextList& labels, std::set<std::string>& seen,
                      std::vector<OptionalText>& merged) {
  if (!labels)
    return;
  for (const OptionalText& label : *labels) {
    if (label && seen.insert(*label).second)
      merged.push_back(label);
  }
}

}  // namespace

bool DBUserGmail::ThreadHasAttachment(const BsonValue& thread_id) {
  // The first match answers: a count would read every message of the thread.
  return Messages()
      .Query()
      .Where(BsonExpression::Create("$.ThreadId = @0 AND COUNT($.Attachments) > 0", {thread_id}))
      .Select(BsonExpression::Create("{ _id: $._id }"))
      .Limit(1)
      .FirstOrDefault()
      .has_value();
}

int32_t DBUserGmail::WriteThreadRows(const std::map<std::string, BackupGmailMessage>& threads) {
  int32_t written = 0;
  for (const auto& [key, message] : threads) {
    BsonValue thread_id = gmail_values::Text(message.ThreadId);
    std::optional<BackupGmailThread> stored = Threads().FindOne(Query::EQ("ThreadId", thread_id));
    BackupGmailThread row;
    std::set<std::string> seen;
    std::vector<OptionalText> labels;
    GmailMergeLabels(message.LabelIds, seen, labels);
    if (stored)
      GmailMergeLabels(stored->LabelIds, seen, labels);
    row.LabelIds = std::move(labels);
    row.ThreadId = message.ThreadId;
    row.From = message.From;
    row.To = message.To;
    row.Subject = message.Subject;
    row.Snippet = message.Snippet;
    row.InternalDate = message.InternalDate;
    row.IsDeleted = message.IsDeleted;
    row.HasAttachment =
        (message.Attachments && !message.Attachments->empty()) || ThreadHasAttachment(thread_id);
    if (stored) {
      row.UID = stored->UID;
      Threads().Upsert(row);
    } else {
      Threads().Insert(row);
    }
    ++written;
  }
  return written;
}

int32_t DBUserGmail::InsertThreads(const std::map<std::string, BackupGmailMessage>& threads) {
  if (threads.empty())
    return 0;
  try {
    Messages();  // not open: fail before a transaction is begun
    return InTransaction([&] { return WriteThreadRows(threads); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertThreads: {}", host::RuvUtilities::ToLogSummary(threads));
    return -1;
  }
}

bool DBUserGmail::LabelAdded(const std::vector<GmailHistoryEntry>& entries) {
  try {
    Messages();  // not open: fail before a transaction is begun
    InTransaction([&] {
      for (const GmailHistoryEntry& entry : entries) {
        if (!GmailHasLabels(entry))
          continue;
        docdb::BsonArray added = gmail_values::Texts(entry.LabelIds);
        Database->Execute(kGmailAddToMessage, {added, gmail_values::Text(entry.MessageId)});
        Database->Execute(kGmailAddToThread, {added, gmail_values::Text(entry.ThreadId)});
      }
    });
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("LabelAdded: {}", host::RuvUtilities::ToLogSummary(entries));
    return false;
  }
}

bool DBUserGmail::LabelRemoved(const std::vector<GmailHistoryEntry>& entries) {
  try {
    Messages();  // not open: fail before a transaction is begun
    InTransaction([&] {
      for (const GmailHistoryEntry& entry : entries) {
        if (!GmailHasLabels(entry))
          continue;
        BsonValue thread_id = gmail_values::Text(entry.ThreadId);
        Database->Execute(kGmailRemoveFromMessage, {gmail_values::Texts(entry.LabelIds),
                                                    gmail_values::Text(entry.MessageId)});
        // The thread keeps a label while any of its messages still carries it.
        std::set<std::string> seen;
        std::vector<OptionalText> labels;
        for (BackupGmailMessage& message : Messages().Find(Query::EQ("ThreadId", thread_id)))
          GmailMergeLabels(message.LabelIds, seen, labels);
        Database->Execute(kGmailSetThreadLabels,
                          {gmail_values::Texts(TextList(labels)), thread_id});
      }
    });
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("LabelRemoved: {}", host::RuvUtilities::ToLogSummary(entries));
    return false;
  }
}

int32_t DBUserGmail::MessagesDeleted(const std::vector<GmailHistoryEntry>& entries) {
  int64_t deleted_at = host::RuvUtilities::ToUnixTimestampMs(host::DateTime::Now());
  try {
    Messages();  // not open: fail before a transaction is begun
    return InTransaction([&] {
      int32_t marked = 0;
      for (const GmailHistoryEntry& entry : entries) {
        auto mark = [&] {
          return BsonExpression::Create("{ IsDeleted: 1, InternalDate: @0 }",
                                        {BsonValue(deleted_at)});
        };
        marked +=
            Messages().UpdateMany(mark(), Query::EQ("MsgID", gmail_values::Text(entry.MessageId)));
        marked +=
            Threads().UpdateMany(mark(), Query::EQ("ThreadId", gmail_values::Text(entry.ThreadId)));
      }
      return marked;
    });
  } catch (const std::exception& e) {
    // Rolled back: no row is marked, so no count of marked rows is given.
    LogOnly(e);
    Logger->trace("MessagesDeleted: {}", host::RuvUtilities::ToLogSummary(entries));
    return -1;
  }
}

}  // namespace catalogue
