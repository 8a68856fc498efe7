// The rows of a group of stored messages, written by a backup run in one transaction.
#include <unordered_set>

#include "catalogue/db_user_gmail.h"
#include "catalogue/db_user_gmail_values.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {

// Ids come back as the rows spell them and in the order the query yields them, not that of
// `message_ids`. Nothing is caught here, so a failed read inside InsertMessageGroup's transaction
// ends the whole group.
std::vector<std::string> DBUserGmail::StoredMessageIds(
    const std::vector<std::string>& message_ids) {
  std::vector<std::string> stored;
  static const docdb::BsonExpressionPtr ids = docdb::BsonExpression::Create("{ MsgID: $.MsgID }");
  // Reads the id index's keys alone, never a row.
  for (const docdb::BsonDocument& row :
       Messages()
           .Query()
           .Where(docdb::Query::In("MsgID", gmail_values::Texts(message_ids)))
           .Select(ids)
           .ToEnumerable()) {
    const docdb::BsonValue* id = row.Find("MsgID");
    if (id != nullptr && id->IsString())
      stored.push_back(id->AsString());
  }
  return stored;
}

int32_t DBUserGmail::InsertMessageGroup(const std::map<std::string, BackupGmailMessage>& threads,
                                        const std::vector<BackupGmailMessage>& messages) {
  if (threads.empty() && messages.empty())
    return 0;
  try {
    Messages();  // not open: fail before a transaction is begun
    return InTransaction([&] {
      // Runs before the insert below, so its attachment lookup sees messages stored by earlier
      // calls, not those of this group.
      WriteThreadRows(threads);
      std::vector<std::string> ids;
      for (const BackupGmailMessage& message : messages)
        ids.push_back(message.MsgID.value_or(""));
      std::vector<std::string> stored = StoredMessageIds(ids);
      // Starts as the stored ids and grows with each message accepted: with A stored and a group
      // of A, B, B, only the first B reaches `fresh`. An absent MsgID takes part as an empty text.
      std::unordered_set<std::string> taken(stored.begin(), stored.end());
      std::vector<BackupGmailMessage> fresh;
      for (const BackupGmailMessage& message : messages) {
        if (taken.insert(message.MsgID.value_or("")).second)
          fresh.push_back(message);
      }
      // Thread rows are not counted: 0 means no new message, though thread rows may still have
      // been written.
      return fresh.empty() ? 0 : Messages().InsertBulk(fresh);
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertMessageGroup: {}; {}", host::RuvUtilities::ToLogSummary(threads),
                  host::RuvUtilities::ToLogSummary(messages));
    return -1;
  }
}

}  // namespace catalogue
