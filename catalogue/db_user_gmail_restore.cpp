// What a Gmail restore takes from the catalogue: the messages of the selected labels and
// threads, each once, oldest first.
#include <algorithm>
#include <set>

#include "catalogue/db_user_gmail.h"
#include "catalogue/db_user_gmail_values.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonValue;

const RestoreSelection& GmailRequireSelection(const std::optional<RestoreSelection>& selection) {
  if (!selection)
    throw docdb::ArgumentNullException("selection");
  return *selection;
}

// The first row of each MsgID, in the order gathered, then oldest first (equal dates keep that
// order).
std::vector<BackupGmailMessage> GmailDistinctOldestFirst(std::vector<BackupGmailMessage> rows) {
  std::vector<BackupGmailMessage> distinct;
  std::set<OptionalText> seen;
  for (BackupGmailMessage& row : rows) {
    if (seen.insert(row.MsgID).second)
      distinct.push_back(std::move(row));
  }
  std::stable_sort(distinct.begin(), distinct.end(),
                   [](const BackupGmailMessage& a, const BackupGmailMessage& b) {
                     return a.InternalDate < b.InternalDate;
                   });
  return distinct;
}

}  // namespace

void DBUserGmail::GatherRestoreMessages(const RestoreSelection& selection,
                                        std::vector<BackupGmailMessage>& gathered) {
  if (selection.IsAll) {
    for (BackupGmailMessage& row : Messages().FindAll())
      gathered.push_back(std::move(row));
    return;
  }
  if (selection.Groups) {
    for (const OptionalText& label : *selection.Groups) {
      for (BackupGmailMessage& row :
           Messages().Find(docdb::QueryAny::EQ("LabelIds", gmail_values::Text(label))))
        gathered.push_back(std::move(row));
    }
  }
  if (selection.Items && !selection.Items->empty()) {
    for (BackupGmailMessage& row :
         Messages().Find(docdb::Query::In("ThreadId", gmail_values::Texts(selection.Items))))
      gathered.push_back(std::move(row));
  }
}

int32_t DBUserGmail::GetRestoreMessageCount(const std::optional<RestoreSelection>& selection) {
  try {
    const RestoreSelection& chosen = GmailRequireSelection(selection);
    if (chosen.IsAll)
      return Messages().Count();
    std::set<OptionalText> ids;
    auto add = [&](docdb::ZoltQueryable<BackupGmailMessage> query) {
      for (const docdb::BsonDocument& row :
           query.Select(docdb::BsonExpression::Create("{ MsgID: $.MsgID }")).ToList()) {
        const BsonValue* id = row.Find("MsgID");
        ids.insert(id != nullptr && id->IsString() ? OptionalText(id->AsString()) : std::nullopt);
      }
    };
    if (chosen.Groups) {
      for (const OptionalText& label : *chosen.Groups)
        add(Messages().Query().Where(docdb::QueryAny::EQ("LabelIds", gmail_values::Text(label))));
    }
    if (chosen.Items && !chosen.Items->empty())
      add(Messages().Query().Where(
          docdb::Query::In("ThreadId", gmail_values::Texts(chosen.Items))));
    return static_cast<int32_t>(ids.size());
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetRestoreMessageCount: {}", host::RuvUtilities::ToLogSummary(selection));
    return -1;
  }
}

std::vector<BackupGmailMessage> DBUserGmail::GetRestoreMessages(
    const std::optional<RestoreSelection>& selection) {
  std::vector<BackupGmailMessage> gathered;
  try {
    GatherRestoreMessages(GmailRequireSelection(selection), gathered);
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
  }
  return GmailDistinctOldestFirst(std::move(gathered));
}

}  // namespace catalogue
