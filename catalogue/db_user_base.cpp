/*
 * Works out where a user's catalogue file lives and makes its folders during construction. Data
 * and snapshot files take the first constructor, which has GetUserDBFile look up folder and name
 * through UserFileOf. A snapshot log takes the second, which derives its folder from the
 * application instead. Both end by giving SetFile a path relative to the root.
 */
#include "catalogue/db_user_base.h"

#include <chrono>

#include "catalogue/catalogue_paths.h"
#include "docdb/document/utf8.h"

namespace catalogue {
namespace {

struct UserFile {
  const char* folder;
  const char* data_file;  // none for a snapshot file
};

// A data file and the snapshots made of it share one folder; a null name tells GetUserDBFile to
// build a numbered one. USER_SNAPSHOT_LOG is refused too, since its folder depends on the
// application and not on the type.
UserFile UserFileOf(RarOzurid_DB_TYPE type) {
  switch (type) {
    case RarOzurid_DB_TYPE::USER_CALENDAR:
      return {"calendars", "calendars.db9"};
    case RarOzurid_DB_TYPE::USER_CALENDAR_SNAPSHOT:
      return {"calendars", nullptr};
    case RarOzurid_DB_TYPE::USER_TASKS:
      return {"tasks", "tasks.db9"};
    case RarOzurid_DB_TYPE::USER_TASKS_SNAPSHOT:
      return {"tasks", nullptr};
    case RarOzurid_DB_TYPE::USER_CONTACT:
      return {"contacts", "contacts.db9"};
    case RarOzurid_DB_TYPE::USER_CONTACT_SNAPSHOT:
      return {"contacts", nullptr};
    case RarOzurid_DB_TYPE::USER_DRIVE:
      return {"drives", "drives.db9"};
    case RarOzurid_DB_TYPE::USER_DRIVE_SNAPSHOT:
      return {"drives", nullptr};
    case RarOzurid_DB_TYPE::USER_GMAIL:
      return {"gmail", "gmail.db9"};
    default:
      throw std::logic_error("not a per-user file: " + DBTypeName(type));
  }
}

}  // namespace

// Lower-casing makes a log's folder the same as the one UserFileOf names, so the log lies beside
// the snapshots it lists.
std::string AppFolderName(google::GOOGLE_APP app) {
  return docdb::Utf8::ToLower(google::GoogleAppName(app));
}

int32_t NewSnapshotNumber() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Fractions of a second are cut off, so calls within the same second return the same number.
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

DBUserBase::DBUserBase(std::string root_path, const std::string& domain, const std::string& user_id,
                       std::string password, RarOzurid_DB_TYPE type, int32_t snapshot_number)
    : DBObjectBase(std::move(root_path), std::move(password), type),
      user_id_(CataloguePaths::CheckedId(user_id, "userId")),
      domain_(CataloguePaths::CheckedDomain(domain)),
      snapshot_number_(snapshot_number) {
  UserFileOf(type);  // refuses another kind before any folder is made
  GetUserDBFile();
}

DBUserBase::DBUserBase(std::string root_path, const std::string& domain, const std::string& user_id,
                       google::GOOGLE_APP app, std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::USER_SNAPSHOT_LOG),
      user_id_(CataloguePaths::CheckedId(user_id, "userId")),
      domain_(CataloguePaths::CheckedDomain(domain)) {
  // GetUserDBFile is not used here, so TempPath() stays empty and SnapshotNumber() stays 0 for a
  // log.
  service_folder_ = CataloguePaths::Join({domain_, user_id_, AppFolderName(app)});
  service_path_ = CataloguePaths::Join({RootPath(), service_folder_});
  CataloguePaths::CreateFolder(service_path_);
  SetFile(CataloguePaths::Join({service_folder_, "snapshots.db9"}));
}

std::string DBUserBase::GetUserDBFile() {
  // The temp folder lies directly under the user, so the files of all the user's applications
  // share it.
  temp_path_ = CataloguePaths::Join({RootPath(), domain_, user_id_, "temp"});
  CataloguePaths::CreateFolder(temp_path_);
  UserFile place = UserFileOf(DBType());
  std::string file;
  // USER_TASKS gives tasks/tasks.db9 whatever the snapshot number, while USER_TASKS_SNAPSHOT with
  // number 7 gives tasks/snapshot_7.db9.
  if (place.data_file != nullptr) {
    file = place.data_file;
  } else {
    // A generated number is written back to the member, so SnapshotNumber() matches the file name.
    if (snapshot_number_ == 0)
      snapshot_number_ = NewSnapshotNumber();
    file = "snapshot_" + std::to_string(snapshot_number_) + ".db9";
  }
  service_folder_ = CataloguePaths::Join({domain_, user_id_, place.folder});
  service_path_ = CataloguePaths::Join({RootPath(), service_folder_});
  CataloguePaths::CreateFolder(service_path_);
  SetFile(CataloguePaths::Join({service_folder_, file}));
  return DBFilePath();
}

}  // namespace catalogue
