/*
 * Mirrors a user's contacts and contact groups into one snapshot database and serves them for
 * paging, counting and restore. Both savers compare the complete stored collection with the list
 * given, through WriteSnapshotRows, and delete the rows it reports as gone in the same
 * transaction. Restore gathers rows by group and by key, then drops repeats. Access goes through
 * Contacts() and Groups(), which throw until InitDatabaseEx has bound the collections; the public
 * methods turn such exceptions into logged defaults.
 */
#include "catalogue/db_user_contact_snapshot.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "catalogue/keyed_rows.h"
#include "catalogue/snapshot_row_sync.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"
#include "docdb/document/query.h"
#include "docdb/document/string_extensions.h"
#include "google/contact_group.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;

// Absent and empty text become equal here, both as match keys and in the change tests.
std::string ContactSnapText(const OptionalText& text) {
  return text.value_or(std::string());
}

// Keeps absent text distinct from empty text when it goes to the engine as a parameter.
BsonValue ContactSnapValue(const OptionalText& text) {
  return text ? BsonValue(*text) : BsonValue::Null;
}

// Absent before any text, then the catalogue's default text order.
int ContactSnapCompare(const OptionalText& left, const OptionalText& right) {
  // With one side absent, the difference of the two flags gives the order: absent against x is 0 -
  // 1 = -1, x against absent is 1, and two absent texts are 0. Past this line both can be
  // dereferenced.
  if (!left || !right)
    return static_cast<int>(left.has_value()) - static_cast<int>(right.has_value());
  return docdb::Collation::Default().Compare(*left, *right);
}

// Joins ResourceName and Etag without a separator: people/c1 and x give people/c1x. The contact
// store's index uses the same expression, so a key fits both.
constexpr ConstantText kContactSnapKeyIn = "$.ResourceName + $.Etag IN @0";

}  // namespace

DBUserContactSnapshot::DBUserContactSnapshot(std::string root_path, const std::string& domain,
                                             const std::string& user_id, std::string password,
                                             int32_t snapshot_number)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_CONTACT_SNAPSHOT, snapshot_number) {}

// Must succeed before other methods are used, as it alone fills the two optionals.
bool DBUserContactSnapshot::InitDatabaseEx() {
  try {
    contacts_.emplace(Database->GetCollection<SnapshotContact>());
    groups_.emplace(Database->GetCollection<SnapshotContactGroup>());
    contacts_->EnsureIndex("People_Index_ID", BsonExpression::Create("$.ResourceName"), false);
    contacts_->EnsureIndex("People_Index_Summary", BsonExpression::Create("$.Summary"), false);
    // Unique, unlike the index on the contacts' ResourceName, so the engine refuses a second row
    // for the same group.
    groups_->EnsureIndex("Groups_Index", BsonExpression::Create("$.ResourceName"), true);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

// Returns both accessors to their throwing state, so no handle outlives the database.
void DBUserContactSnapshot::DisposeCollections() {
  contacts_.reset();
  groups_.reset();
}

docdb::ZoltCollection<SnapshotContact>& DBUserContactSnapshot::Contacts() {
  if (!contacts_)
    throw std::logic_error("The contact snapshot is not open: " + DBFilePath());
  return *contacts_;
}

docdb::ZoltCollection<SnapshotContactGroup>& DBUserContactSnapshot::Groups() {
  if (!groups_)
    throw std::logic_error("The contact snapshot is not open: " + DBFilePath());
  return *groups_;
}

// There is no early return for an empty list: every stored contact is then gone and gets deleted.
// With p1, p2 and p3 stored, a list of an unchanged p1 and a p2 with a new Etag gives 1 written
// and 1 deleted, so 2.
int32_t DBUserContactSnapshot::SaveContactToSnapshot(std::vector<SnapshotContact>& contacts) {
  try {
    Contacts();  // refuses a closed file before a transaction is begun
    // Written on a copy: the caller's rows take their ids only once the transaction committed.
    std::vector<SnapshotContact> rows = contacts;
    int32_t changed = InTransaction([&] {
      // The stored side is the whole collection, so a partial list would delete every contact it
      // leaves out.
      SnapshotSyncOutcome<SnapshotContact> outcome = WriteSnapshotRows(
          Contacts(), Contacts().Query().ToList(), rows,
          [](const SnapshotContact& row) { return ContactSnapText(row.ResourceName); },
          [](const SnapshotContact& was, const SnapshotContact& now) {
            return ContactSnapText(was.Etag) != ContactSnapText(now.Etag);
          });
      return outcome.written + DeleteRowsByUid(Contacts(), outcome.gone);
    });
    // The positions match only while rows keeps the size and order of contacts. A failure skips
    // this loop, so the caller's UIDs stay as they were.
    for (size_t i = 0; i < rows.size(); ++i)
      contacts[i].UID = rows[i].UID;
    return changed;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("SyncContacts: {}", host::RuvUtilities::ToLogSummary(contacts));
    return -1;
  }
}

// An empty list deletes all stored groups. Contacts are not touched, so their GroupIDs can still
// name a deleted group.
int32_t DBUserContactSnapshot::SaveContactGroups(const std::vector<google::ContactGroup>& groups) {
  try {
    Groups();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      std::vector<SnapshotContactGroup> rows;
      for (const google::ContactGroup& group : groups) {
        SnapshotContactGroup row;
        row.ResourceName = group.ResourceName;
        row.Name = group.Name;
        row.FormattedName = group.FormattedName;
        row.GroupType = group.GroupType;
        rows.push_back(std::move(row));
      }
      SnapshotSyncOutcome<SnapshotContactGroup> outcome = WriteSnapshotRows(
          Groups(), Groups().Query().ToList(), rows,
          [](const SnapshotContactGroup& row) { return ContactSnapText(row.ResourceName); },
          [](const SnapshotContactGroup& was, const SnapshotContactGroup& now) {
            // FormattedName and GroupType are stored but not compared, so a change in them alone
            // does not cause a rewrite.
            return ContactSnapText(was.Name) != ContactSnapText(now.Name);
          });
      return outcome.written + DeleteRowsByUid(Groups(), outcome.gone);
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("SaveContactGroups: {}", host::RuvUtilities::ToLogSummary(groups));
    return -1;
  }
}

std::vector<SnapshotContactGroup> DBUserContactSnapshot::GetContactGroups() {
  try {
    std::vector<SnapshotContactGroup> rows = Groups().Query().ToList();
    // Type ascending, then name descending: groups (A, x), (A, y) and (absent, z) come out as z,
    // y, x. An absent name sorts last within its type. Equal rows must give false in both
    // directions, as std::stable_sort requires, hence the strict comparisons.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SnapshotContactGroup& a, const SnapshotContactGroup& b) {
                       int by_type = ContactSnapCompare(a.GroupType, b.GroupType);
                       if (by_type != 0)
                         return by_type < 0;
                       return ContactSnapCompare(a.Name, b.Name) > 0;
                     });
    return rows;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

CataloguePage<SnapshotContact> DBUserContactSnapshot::GetContacts(const OptionalText& group,
                                                                  const OptionalText& keyword,
                                                                  int32_t page) {
  CataloguePage<SnapshotContact> result;
  // Set before anything can throw, so a failure ahead of the count reports no pages.
  result.TotalPages = 0;
  try {
    docdb::ZoltQueryable<SnapshotContact> query = Contacts().Query();
    // GroupIDs holds several ids, so the test asks whether the group is among them. The keyword
    // condition below narrows the result further.
    if (group && !group->empty())
      query.Where(BsonExpression::Create("@0 IN $.GroupIDs", {BsonValue(*group)}));
    if (keyword && !keyword->empty())
      query.Where(docdb::Query::Contains("Summary", *keyword));
    query.OrderByDescending("$._id");
    FillPage(result, query, page, RowsPerPage);
    return result;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetContacts: lableid = {} / keyword = {}", ContactSnapText(group),
                  ContactSnapText(keyword));
    // Drops a half-filled page but leaves the page count as FillPage set it.
    result.Rows.clear();
    return result;
  }
}

int32_t DBUserContactSnapshot::GetRestoreContactCount(const TextList& groups) {
  try {
    if (!groups || groups->empty())
      return Contacts().Count();
    docdb::BsonArray names;
    std::unordered_set<std::string> seen;
    for (const OptionalText& name : *groups) {
      // The insert into seen comes last, so blank names never enter it and repeats are skipped:
      // g1, a blank, an absent name and g1 again leave just g1.
      if (name && !docdb::StringExtensions::IsNullOrWhiteSpace(*name) && seen.insert(*name).second)
        names.Add(BsonValue(*name));
    }
    // A list of nothing but blanks selects no contact; an absent or empty list, handled above,
    // means all of them.
    if (seen.empty())
      return 0;
    // Counts contacts, not memberships: one that is in both g1 and g2 counts once when both are
    // asked for.
    return Contacts().Count(BsonExpression::Create("$.GroupIDs ANY IN @0", {names}));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreContactCount: {}", host::RuvUtilities::ToLogSummary(groups));
    return 0;
  }
}

// If gathering fails midway, the rows found so far are returned without removing repeats, and the
// last error message is set.
std::vector<SnapshotContact> DBUserContactSnapshot::GetRestoreSnapshotContacts(
    const RestoreSelection& selection) {
  std::vector<SnapshotContact> gathered;
  try {
    if (selection.IsAll)
      gathered = Contacts().Query().ToList();
    else
      GatherSelected(selection, gathered);
    return FirstOfEachKey(std::move(gathered));
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    return gathered;
  }
}

// Adds a contact once for each selected group it is in, and again if its key is selected; the
// caller removes the repeats with FirstOfEachKey. Groups go first, so their rows set the order.
void DBUserContactSnapshot::GatherSelected(const RestoreSelection& selection,
                                           std::vector<SnapshotContact>& gathered) {
  if (selection.Groups) {
    for (const OptionalText& group : *selection.Groups) {
      // An absent group is not skipped but looked up as a null value.
      for (SnapshotContact& row :
           Contacts().Find(BsonExpression::Create("@0 IN $.GroupIDs", {ContactSnapValue(group)})))
        gathered.push_back(std::move(row));
    }
  }
  if (selection.Items) {
    std::vector<std::string> keys;
    // Absent items have no key to look up and are dropped.
    for (const OptionalText& item : *selection.Items) {
      if (item)
        keys.push_back(*item);
    }
    for (SnapshotContact& row : RowsWithKeys(Contacts(), kContactSnapKeyIn, keys))
      gathered.push_back(std::move(row));
  }
}

// A failure leaves the map with what had been entered until then, possibly nothing.
std::unordered_map<std::string, std::string> DBUserContactSnapshot::GetAllDataKeys() {
  std::unordered_map<std::string, std::string> keys;
  try {
    AddDataKeys(Contacts(), keys);
  } catch (const std::exception& e) {
    LogKept(e);
  }
  return keys;
}

}  // namespace catalogue
