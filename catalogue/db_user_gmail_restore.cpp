// What a Gmail restore takes from the catalogue: the messages of the selected labels and
// threads, each once, oldest first.
#include <algorithm>
#include <iterator>
#include <set>

#include "catalogue/db_user_gmail.h"
#include "catalogue/db_user_gmail_values.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;

// One query serves every label of a selection: the label index, one key per label, gives each
// message carrying any of them once.
docdb::BsonExpressionPtr GmailAnyLabelOf(const TextList& labels) {
  return BsonExpression::Create("$.LabelIds ANY IN @0", {gmail_values::Texts(labels)});
}

bool GmailHasGroups(const RestoreSelection& selection) {
  return selection.Groups && !selection.Groups->empty();
}

// The position in `groups` of the first label the row carries, compared as the file compares
// texts (ignoring case); groups.size() when it carries none.
size_t GmailFirstGroupOf(const BackupGmailMessage& row, const std::vector<BsonValue>& groups) {
  if (!row.LabelIds)
    return groups.size();
  const docdb::Collation& collation = docdb::Collation::Default();
  std::vector<BsonValue> labels;
  labels.reserve(row.LabelIds->size());
  for (const OptionalText& label : *row.LabelIds)
    labels.push_back(gmail_values::Text(label));
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const BsonValue& label : labels) {
      if (collation.Equals(label, groups[g]))
        return g;
    }
  }
  return groups.size();
}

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
  // Sorted as positions, so that the rows themselves move once.
  std::vector<size_t> order(distinct.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return distinct[a].InternalDate < distinct[b].InternalDate;
  });
  std::vector<BackupGmailMessage> sorted;
  sorted.reserve(order.size());
  for (size_t i : order)
    sorted.push_back(std::move(distinct[i]));
  return sorted;
}

}  // namespace

void DBUserGmail::GatherRestoreMessages(const RestoreSelection& selection,
                                        std::vector<BackupGmailMessage>& gathered) {
  if (selection.IsAll) {
    for (BackupGmailMessage& row : Messages().FindAll())
      gathered.push_back(std::move(row));
    return;
  }
  if (GmailHasGroups(selection)) {
    // Gathered label by label in the order of Groups, each label's rows in stored order: the
    // scan's rows put in the bucket of the first label of Groups they carry (later labels'
    // copies of a row would be dropped as duplicates anyway).
    std::vector<BsonValue> groups;
    for (const OptionalText& label : *selection.Groups)
      groups.push_back(gmail_values::Text(label));
    std::vector<std::vector<BackupGmailMessage>> by_group(groups.size());
    try {
      for (BackupGmailMessage& row : Messages().Find(GmailAnyLabelOf(selection.Groups))) {
        size_t g = GmailFirstGroupOf(row, groups);
        if (g < groups.size())
          by_group[g].push_back(std::move(row));
      }
    } catch (...) {
      for (std::vector<BackupGmailMessage>& rows : by_group)
        std::move(rows.begin(), rows.end(), std::back_inserter(gathered));
      throw;
    }
    // The index gives them label by label: each bucket is put back in stored order.
    for (std::vector<BackupGmailMessage>& rows : by_group) {
      std::sort(
          rows.begin(), rows.end(),
          [](const BackupGmailMessage& a, const BackupGmailMessage& b) { return a.UID < b.UID; });
      std::move(rows.begin(), rows.end(), std::back_inserter(gathered));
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
    int64_t count = 0;
    if (GmailHasGroups(chosen)) {
      // Counted from the label index's nodes, each message once, without reading a message.
      count = Messages().Query().Where(GmailAnyLabelOf(chosen.Groups)).Count();
    }
    if (chosen.Items && !chosen.Items->empty()) {
      // One pass over the selected threads' messages: each distinct id counts, less those a
      // selected label counted already.
      std::vector<BsonValue> groups;
      if (GmailHasGroups(chosen)) {
        for (const OptionalText& label : *chosen.Groups)
          groups.push_back(gmail_values::Text(label));
      }
      const docdb::Collation& collation = docdb::Collation::Default();
      std::set<OptionalText> ids;
      std::set<OptionalText> labelled;
      for (const docdb::BsonDocument& row :
           Messages()
               .Query()
               .Where(docdb::Query::In("ThreadId", gmail_values::Texts(chosen.Items)))
               .Select(BsonExpression::Create("{ MsgID: $.MsgID, LabelIds: $.LabelIds }"))
               .ToEnumerable()) {
        const BsonValue* id = row.Find("MsgID");
        OptionalText msg_id =
            id != nullptr && id->IsString() ? OptionalText(id->AsString()) : std::nullopt;
        ids.insert(msg_id);
        const BsonValue* labels = row.Find("LabelIds");
        if (labels == nullptr || !labels->IsArray())
          continue;
        bool carries = false;
        for (const BsonValue& label : labels->AsArray()) {
          for (const BsonValue& group : groups)
            carries = carries || collation.Equals(label, group);
        }
        if (carries)
          labelled.insert(msg_id);
      }
      count += static_cast<int64_t>(ids.size()) - static_cast<int64_t>(labelled.size());
    }
    return static_cast<int32_t>(count);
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
