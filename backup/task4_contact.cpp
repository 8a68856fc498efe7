#include "backup/task4_contact.h"

#include "backup/contact_backup_records.h"
#include "catalogue/db_user_contact_snapshot.h"
#include "catalogue/db_user_contacts.h"
#include "google/contact_group.h"
#include "google/google_contact_api.h"
#include "records/contact_person.h"

namespace backup {
namespace {

const SnapshotAppTexts kContactTexts = {
    .App = google::GOOGLE_APP::CONTACTS,
    .DataLabel = "Contacts database",
    .SnapshotLabel = "Contacts snapshot",
    .LogLabel = "Contacts snapshot log",
    .StartLine = "Backing up Google Contact",
    .EmptyListLine = "No contact group retrieved",
    .CountLine = " contacts group(s) to be backed up",
    .ContainersSavedLine = " contact group(s) saved to snapshot",
    .ContainersSavedAtDebug = true,
    .ContainerWriteFailed = "",
    .ContainerWriteFallback = "Save contact groups failed",
    .ClosingLine = "Google Contacts backed up ",
    .UploadLine = "Uploading database file to storage",
    .FailedSyncLine = "Backup failed, deleting snapshot database: ",
    .CancelLineOnFailedSync = false,
    .NoSnapshotName = "unknown",
    .CompletionAfterFailedOpen = true,
    .LogSavedLine = "Snapshot log saved: #",
    .LogSavedOutcome = true,
    .LogSaveError = "Snapshot log error: ",
    .OpenError = "Database initialization error: ",
    .LogsCommonErrorFirst = true,
};

// The catalogue's last error, or the fixed text when it has none.
std::string ContactWriteError(const catalogue::DBUserBase& file, const char* fallback) {
  return file.LastErrorMsg().empty() ? std::string(fallback) : file.LastErrorMsg();
}

}  // namespace

Task4Contact::Task4Contact(std::shared_ptr<catalogue::DBDomainBackup> db_backup,
                           BackupTask backuptask, const std::string& user_email,
                           std::shared_ptr<google::Clock> clock)
    : SnapshotAppTask(kContactTexts) {
  Account = user_email;
  InitTask(std::move(db_backup), std::move(backuptask));
  SetClock(clock);
  ContactApi = std::make_unique<google::GoogleContactApi>();
  FillApi(*ContactApi, google::GOOGLE_APP::CONTACTS);
  ContactApi->Service = ContactApi->GetPeopleService(ContactApi->GetCredential());
}

Task4Contact::~Task4Contact() = default;

void Task4Contact::ReleaseApi() {
  ContactApi.reset();
}

std::unique_ptr<catalogue::DBUserBase> Task4Contact::MakeDataDb() {
  return std::make_unique<catalogue::DBUserContacts>(IndexDBPath, TaskInfo.DomainName,
                                                     TaskInfo.UserId, DBPassword);
}

std::unique_ptr<catalogue::DBUserBase> Task4Contact::MakeSnapshotDb(int32_t number) {
  return std::make_unique<catalogue::DBUserContactSnapshot>(IndexDBPath, TaskInfo.DomainName,
                                                            TaskInfo.UserId, DBPassword, number);
}

size_t Task4Contact::ListContainers() {
  groups_ = ContactApi->GetContactGroupsAsync(CancelToken);
  return groups_.size();
}

int32_t Task4Contact::SaveContainers() {
  return static_cast<catalogue::DBUserContactSnapshot&>(SnapshotDb()).SaveContactGroups(groups_);
}

bool Task4Contact::SyncEntries() {
  auto& snapshot = static_cast<catalogue::DBUserContactSnapshot&>(SnapshotDb());
  auto& data = static_cast<catalogue::DBUserContacts&>(DataDb());
  std::vector<records::ContactPerson> persons = ContactApi->GetPeopleAsync(CancelToken);
  ThrowIfCancelled();
  auto entries = ToBackupContactSnapshot(persons);
  int32_t changes = snapshot.SaveContactToSnapshot(entries);
  if (changes < 0) {
    PushErrorHistoryItem(ContactWriteError(snapshot, "Save contact snapshot failed"),
                         ErrorLevel::Task);
    return false;
  }
  RecordSnapshotChanges(changes, " contact(s) saved to snapshot");
  int32_t stored = data.InsertContactsData(ToBackupContactData(persons));
  if (stored < 0) {
    PushErrorHistoryItem(ContactWriteError(data, "Save contact data failed"), ErrorLevel::Task);
    return false;
  }
  RecordNewVersions(stored, " contact(s) saved");
  return true;
}

}  // namespace backup
