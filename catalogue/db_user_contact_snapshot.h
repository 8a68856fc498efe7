#pragma once
// One contact snapshot of a user, contacts/snapshot_<number>.db9: the user's contact groups and
// one SnapshotContact per contact as it stood at the run, whose key (ResourceName + Etag) names
// its version in the contact store. No operation throws: failures are logged on "SysLogger" and
// answered with a default (writers -1, after rolling back their one transaction, so a failed or
// killed write leaves the previous rows). Names and keys reach the engine only as parameters.
// The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue_page.h"
#include "catalogue/db_user_base.h"
#include "catalogue/restore_task.h"
#include "catalogue/snapshot_contact.h"
#include "catalogue/snapshot_contact_group.h"
#include "docdb/client/zolt_collection.h"

namespace google {
struct ContactGroup;
}

namespace catalogue {

class DBUserContactSnapshot : public DBUserBase {
 public:
  // A snapshot number of 0 names a new snapshot after the current time.
  DBUserContactSnapshot(std::string root_path, const std::string& domain,
                        const std::string& user_id, std::string password,
                        int32_t snapshot_number = 0);
  ~DBUserContactSnapshot() override = default;

  // Makes the snapshot's contacts those of `contacts`, all of the user's contacts (matched by
  // ResourceName; a row whose Etag changed is rewritten in place). An empty list means the user
  // has none and empties the snapshot; the stored versions stay in the contact store. The number
  // of rows inserted, changed or deleted; once committed, the rows carry their stored UIDs.
  int32_t SaveContactToSnapshot(std::vector<SnapshotContact>& contacts);
  // The same for the groups (matched by ResourceName; only a changed Name is rewritten); the
  // contacts of a vanished group stay.
  int32_t SaveContactGroups(const std::vector<google::ContactGroup>& groups);
  // Every group, by GroupType, then by Name descending.
  std::vector<SnapshotContactGroup> GetContactGroups();
  // Page `page` (from 1) of the contacts in `group` whose Summary contains `keyword` (an absent
  // or empty one filters nothing), newest first. On failure the page count is 0, or the count
  // when only the rows failed.
  CataloguePage<SnapshotContact> GetContacts(const OptionalText& group, const OptionalText& keyword,
                                             int32_t page);
  // The number of contacts in any of the groups; all contacts for an absent or empty list, 0 when
  // it names no group but blank ones.
  int32_t GetRestoreContactCount(const TextList& groups);
  // The contacts the selection names (groups, then item keys), each key once, in the order met.
  std::vector<SnapshotContact> GetRestoreSnapshotContacts(const RestoreSelection& selection);
  // The key of every contact, with its UID in decimal.
  std::unordered_map<std::string, std::string> GetAllDataKeys() override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override;

 private:
  // The open collections; a logic error when the file is not open.
  docdb::ZoltCollection<SnapshotContact>& Contacts();
  docdb::ZoltCollection<SnapshotContactGroup>& Groups();
  // Appends the contacts of each selected group, then those of the selected keys.
  void GatherSelected(const RestoreSelection& selection, std::vector<SnapshotContact>& gathered);

  std::optional<docdb::ZoltCollection<SnapshotContact>> contacts_;
  std::optional<docdb::ZoltCollection<SnapshotContactGroup>> groups_;
};

}  // namespace catalogue
