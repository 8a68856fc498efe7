/*
 * Stores a user's Gmail labels, threads and messages in three collections of one file and answers
 * lookups on labels and messages. InitDatabaseEx opens the collections and makes their indexes,
 * and the accessors Labels(), Threads() and Messages() throw until that has happened. Messages are
 * meant to be written once: BatchExists reports which ids are stored, and InsertGmailMessage
 * checks its id again before it writes. Labels, in contrast, are compared with their stored rows
 * and updated in place. Failures are logged here and answered with a default that differs from
 * method to method.
 */
#include "catalogue/db_user_gmail.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "catalogue/db_user_gmail_values.h"
#include "docdb/client/zolt_database.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonExpressionPtr;
using docdb::BsonValue;
using docdb::Query;

constexpr int32_t kGmailMaxUserLabels = 512;
constexpr std::string_view kGmailCategoryPrefix = "CATEGORY_";

// The rows' `MsgID` values alone: a query filtered on the id index that reads nothing else is
// answered from the index's keys, without reading a row.
docdb::ZoltQueryable<docdb::BsonDocument> GmailStoredIds(
    docdb::ZoltCollection<BackupGmailMessage>& messages, BsonExpressionPtr predicate) {
  // Parsed once: an expression never changes once made.
  static const BsonExpressionPtr ids = BsonExpression::Create("{ MsgID: $.MsgID }");
  return messages.Query().Where(std::move(predicate)).Select(ids);
}

// The stored expression of a collection's index, "" when it has none of that name.
std::string GmailIndexExpression(docdb::ZoltDatabase& database, const std::string& collection,
                                 const std::string& name) {
  auto reader = database.Execute("SELECT $ FROM $indexes WHERE collection = @0 AND name = @1",
                                 {BsonValue(collection), BsonValue(name)});
  // Only the first row is read, and no row gives the empty string, which cannot equal the
  // expression InitDatabaseEx compares it with, so a new file skips the drop.
  return reader->Read() ? reader->Current()["expression"].AsString() : std::string();
}

}  // namespace

DBUserGmail::DBUserGmail(std::string root_path, const std::string& domain,
                         const std::string& user_id, std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_GMAIL) {
  // Set in the body because a constructor's initializer list cannot name a member of the base
  // class.
  RowsPerPage = 15;
}

bool DBUserGmail::InitDatabaseEx() {
  try {
    labels_.emplace(Database->GetCollection<BackupGmailLabel>());
    threads_.emplace(Database->GetCollection<BackupGmailThread>());
    messages_.emplace(Database->GetCollection<BackupGmailMessage>());
    // A generic lambda, since the three collections hold different row types. The last argument
    // decides whether a second row with the same key is refused.
    auto index = [](auto& collection, const char* name, const char* expression, bool unique) {
      collection.EnsureIndex(name, BsonExpression::Create(expression, docdb::BsonDocument()),
                             unique);
    };
    index(*labels_, "Label_id_index", "$.LabelId", true);
    index(*threads_, "Thread_id_index", "$.ThreadId", true);
    index(*threads_, "Thread_label_index", "$.LabelIds", false);
    index(*threads_, "Thread_date_index", "$.InternalDate", false);
    index(*threads_, "Thread_subject_index", "$.Subject", false);
    // Unique, so it backs up the check in InsertGmailMessage, and it is also the index that
    // GmailStoredIds reads its answers from.
    index(*messages_, "Message_id_index", "$.MsgID", true);
    index(*messages_, "Message_thread_index", "$.ThreadId", false);
    // One key per label, so that a label's messages are found by seeking to it. Files made
    // before kept each message's whole list as one key, which answers no single label: that
    // index is dropped once and made again over the elements.
    if (GmailIndexExpression(*Database, messages_->Name(), "Message_label_index") == "$.LabelIds")
      Database->Engine().DropIndex(messages_->Name(), "Message_label_index");
    // Has to follow the drop above, because the old and the new index share one name. A message
    // with three labels now has three keys here.
    index(*messages_, "Message_label_index", "$.LabelIds[*]", false);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

// From here on the accessors throw until InitDatabaseEx fills the collections again.
void DBUserGmail::DisposeCollections() {
  labels_.reset();
  threads_.reset();
  messages_.reset();
}

docdb::ZoltCollection<BackupGmailLabel>& DBUserGmail::Labels() {
  if (!labels_)
    throw std::logic_error("The Gmail catalogue is not open: " + DBFilePath());
  return *labels_;
}

docdb::ZoltCollection<BackupGmailThread>& DBUserGmail::Threads() {
  if (!threads_)
    throw std::logic_error("The Gmail catalogue is not open: " + DBFilePath());
  return *threads_;
}

docdb::ZoltCollection<BackupGmailMessage>& DBUserGmail::Messages() {
  if (!messages_)
    throw std::logic_error("The Gmail catalogue is not open: " + DBFilePath());
  return *messages_;
}

// Returns the number of rows written, not of labels listed: with ten labels of which two are new,
// one is renamed and seven are unchanged, the answer is 3. A result of 0 therefore means that
// nothing had to change, and -1 that the call failed.
int32_t DBUserGmail::InsertOrUpdateLabel(const std::vector<GmailListedLabel>& labels) {
  try {
    Labels();  // not open: fail before a transaction is begun
    return InTransaction([&] {
      int32_t written = 0;
      for (const GmailListedLabel& listed : labels) {
        BackupGmailLabel row;
        row.LabelId = listed.Id;
        row.Name = listed.Name;
        row.Type = listed.Type;
        row.MessageListVisibility = listed.MessageListVisibility;
        row.LabelListVisibility = listed.LabelListVisibility;
        std::optional<BackupGmailLabel> stored =
            Labels().FindOne(Query::EQ("LabelId", gmail_values::Text(listed.Id)));
        if (stored) {
          // A change of Type alone is not worth a write.
          if (stored->Name == row.Name && stored->LabelListVisibility == row.LabelListVisibility &&
              stored->MessageListVisibility == row.MessageListVisibility)
            continue;
          // The row was built from the listed label and has no stored identity yet; Update needs
          // the UID of the existing row to replace it. The new Type is written along with the
          // other fields.
          row.UID = stored->UID;
          written += Labels().Update(row) ? 1 : 0;
        } else {
          written += Labels().Insert(row).AsInt32() > 0 ? 1 : 0;
        }
      }
      return written;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertOrUpdateLabel: {}", host::RuvUtilities::ToLogSummary(labels));
    return -1;
  }
}

// Returns the subset of the given ids that is stored, in the engine's order. A failure gives an
// empty list, which looks like "none stored"; a caller that then inserts them all is still stopped
// by the check in InsertGmailMessage.
std::vector<std::string> DBUserGmail::BatchExists(const std::vector<std::string>& message_ids) {
  try {
    std::vector<std::string> stored;
    for (const docdb::BsonDocument& row :
         GmailStoredIds(Messages(), Query::In("MsgID", gmail_values::Texts(message_ids)))
             .ToEnumerable()) {
      // Values that are absent or not text are passed over, as AsString is meant for strings only.
      const BsonValue* id = row.Find("MsgID");
      if (id != nullptr && id->IsString())
        stored.push_back(id->AsString());
    }
    return stored;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("BatchExists: {}", host::RuvUtilities::ShortTypeName(typeid(message_ids)));
    return {};
  }
}

bool DBUserGmail::InsertGmailMessage(const BackupGmailMessage& message) {
  try {
    // Asking first makes a repeated message an ordinary false. Left to the unique index, it would
    // surface as an exception and fill the log.
    if (GmailStoredIds(Messages(), Query::EQ("MsgID", gmail_values::Text(message.MsgID)))
            .Limit(1)
            .FirstOrDefault())
      return false;
    // The insert works on a copy, so a UID assigned to the row does not reach the caller's
    // message.
    BackupGmailMessage row = message;
    return Messages().Insert(row).AsInt32() > 0;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertGmailMessage: {}", host::RuvUtilities::ToLogSummary(message));
    return false;
  }
}

std::vector<BackupGmailLabel> DBUserGmail::GetLabels() {
  try {
    // Only labels stored with the type "user" are returned, at most 512 of them and in no promised
    // order.
    return Labels()
        .Query()
        .Where(Query::EQ("Type", BsonValue("user")))
        .Limit(kGmailMaxUserLabels)
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

std::vector<std::string> DBUserGmail::GetLabelNames(const std::vector<std::string>& label_ids) {
  std::vector<std::string> names;
  if (label_ids.empty())
    return names;
  try {
    // Names come in the order of the query, not of label_ids, and an unknown id adds none, so the
    // result cannot be matched to the ids by position.
    for (BackupGmailLabel& label :
         Labels().Find(Query::In("LabelId", gmail_values::Texts(label_ids)))) {
      // A label without a name still adds an entry, an empty string. "CATEGORY_SOCIAL" loses its
      // nine leading characters and becomes "SOCIAL".
      std::string name = label.Name.value_or(std::string());
      if (name.starts_with(kGmailCategoryPrefix))
        name.erase(0, kGmailCategoryPrefix.size());
      names.push_back(std::move(name));
    }
  } catch (const std::exception& e) {
    LogOnly(e);
  }
  return names;
}

std::vector<BackupGmailMessage> DBUserGmail::GetMessages(const std::string& thread_id) {
  try {
    // Sorted here: an ordered query reads each document twice, once for its key and once more
    // to return it.
    std::vector<BackupGmailMessage> rows =
        Messages().Query().Where(Query::EQ("ThreadId", BsonValue(thread_id))).ToList();
    std::sort(
        rows.begin(), rows.end(), [](const BackupGmailMessage& a, const BackupGmailMessage& b) {
          // Oldest first, with the UID deciding between equal dates, as std::sort does not keep
          // the order of equal elements. Dates 100, 100 and 90 with UIDs 7, 5 and 9 come out as
          // UIDs 9, 5, 7.
          return a.InternalDate != b.InternalDate ? a.InternalDate < b.InternalDate : a.UID < b.UID;
        });
    return rows;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetMessages threadid = {} ", thread_id);
    return {};
  }
}

// An id that is not stored gives nullopt, while a failure gives a default-constructed message, so
// a present value can have an empty MsgID.
std::optional<BackupGmailMessage> DBUserGmail::GetMessageByID(const std::string& msg_id) {
  try {
    return Messages().FindOne(Query::EQ("MsgID", BsonValue(msg_id)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetMessageByID msgID = {} ", msg_id);
    return BackupGmailMessage();
  }
}

}  // namespace catalogue
