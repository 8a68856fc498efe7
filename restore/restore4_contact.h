#pragma once
// Restores chosen contacts of a user's contacts snapshot as new contacts of the target user,
// each a member of one new contact group named by the task's target folder name and of no
// other, 50 contacts to a batch. A contact carries its stored members that People accepts on
// creation, without photos, cover photos, taglines or calendar addresses.
#include <string>
#include <vector>

#include "google/contact_group.h"
#include "google/google_contact_api.h"
#include "records/contact_person.h"
#include "restore/restore_frame.h"

namespace restore {

class Restore4Contact : public RestoreFrame {
 public:
  Restore4Contact(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                  catalogue::BackupUser user, catalogue::RestoreJobDomain& task);

  // The contact to create in the group for a stored person text; "Could not load json data"
  // when the text holds no person.
  records::ContactPerson PrepairContact(const std::string& group_resource_name,
                                        const std::string& stored_json) const;

 protected:
  std::vector<catalogue::RestoreLog> CollectRows() override;
  std::string CreateContainer() override;
  void RestoreItems() override;
  std::vector<ContainerItem> ListContainer(const std::string& group_resource_name) override;
  std::string RowFingerprint(const catalogue::RestoreLog& row) override;

 private:
  google::GoogleContactApi people_;
  google::ContactGroup group_;
};

}  // namespace restore
