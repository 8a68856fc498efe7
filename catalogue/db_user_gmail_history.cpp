// The writes of a backup run that follow Gmail's changes: thread rows, label changes and
// deletion marks, each call in one transaction.
#include <map>
#include <set>
#include <string_view>

#include "catalogue/db_user_gmail.h"
#include "catalogue/db_user_gmail_values.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"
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

bool DBUserGmail::GmailIdLess::operator()(const OptionalText& a, const OptionalText& b) const {
  if (!a || !b)
    return !a && b;
  return docdb::Collation::Default().Compare(*a, *b) < 0;
}

std::set<OptionalText, DBUserGmail::GmailIdLess> DBUserGmail::ThreadsWithAttachment(
    const docdb::BsonArray& thread_ids) {
  std::set<OptionalText, GmailIdLess> found;
  for (const docdb::BsonDocument& row :
       Messages()
           .Query()
           .Where(Query::And(Query::In("ThreadId", thread_ids),
                             BsonExpression::Create("COUNT($.Attachments) > 0")))
           .Select(BsonExpression::Create("{ ThreadId: $.ThreadId }"))
           .ToEnumerable()) {
    const BsonValue* id = row.Find("ThreadId");
    found.insert(id != nullptr && id->IsString() ? OptionalText(id->AsString()) : std::nullopt);
  }
  return found;
}

int32_t DBUserGmail::WriteThreadRows(const std::map<std::string, BackupGmailMessage>& threads) {
  // Two queries for the whole map instead of two a thread: the stored rows, then which threads
  // have a stored message with an attachment.
  docdb::BsonArray thread_ids;
  for (const auto& [key, message] : threads)
    thread_ids.Add(gmail_values::Text(message.ThreadId));
  std::map<OptionalText, BackupGmailThread, GmailIdLess> stored;
  for (BackupGmailThread& row : Threads().Find(Query::In("ThreadId", thread_ids)))
    stored.emplace(row.ThreadId, std::move(row));  // the first of ids equal but for case, as before
  std::set<OptionalText, GmailIdLess> with_attachment = ThreadsWithAttachment(thread_ids);
  int32_t written = 0;
  for (const auto& [key, message] : threads) {
    auto known = stored.find(message.ThreadId);
    BackupGmailThread row;
    std::set<std::string> seen;
    std::vector<OptionalText> labels;
    GmailMergeLabels(message.LabelIds, seen, labels);
    if (known != stored.end())
      GmailMergeLabels(known->second.LabelIds, seen, labels);
    row.LabelIds = std::move(labels);
    row.ThreadId = message.ThreadId;
    row.From = message.From;
    row.To = message.To;
    row.Subject = message.Subject;
    row.Snippet = message.Snippet;
    row.InternalDate = message.InternalDate;
    row.IsDeleted = message.IsDeleted;
    row.HasAttachment = (message.Attachments && !message.Attachments->empty()) ||
                        with_attachment.contains(message.ThreadId);
    if (known != stored.end()) {
      row.UID = known->second.UID;
      Threads().Upsert(row);
      known->second = row;
    } else {
      Threads().Insert(row);
      // Two keys of the map may name one thread (ids match ignoring case): the later one
      // merges into the row the earlier wrote.
      stored.emplace(row.ThreadId, row);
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
