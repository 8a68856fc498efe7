#pragma once
// The base of a user's per-application catalogue files: domain/user/<app>/<file>. The domain is
// checked as a DNS name and lower-cased, the user id checked as an id, before anything is made;
// then the user's temp folder and the application folder are created (a snapshot log makes no
// temp folder). A snapshot number of 0 names a new snapshot after the current Unix time.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/db_object_base.h"
#include "google/google_app.h"

namespace catalogue {

class DBUserBase : public DBObjectBase {
 public:
  const std::string& UserId() const { return user_id_; }
  const std::string& Domain() const { return domain_; }
  const std::string& TempPath() const { return temp_path_; }
  const std::string& ServicePath() const { return service_path_; }
  const std::string& ServiceFolder() const { return service_folder_; }
  int32_t SnapshotNumber() const { return snapshot_number_; }

  // The data key of every item version that a snapshot references, with a value per key each
  // class defines; none here.
  virtual std::unordered_map<std::string, std::string> GetAllDataKeys() { return {}; }
  // Deletes those data versions in one transaction; the count, -1 here.
  virtual int32_t DeleteHistoryData(const std::vector<std::string>& keys) {
    (void)keys;
    return -1;
  }

 protected:
  // A data file (30, 40, 50, 60, 70) or a snapshot file (31, 41, 51, 61).
  DBUserBase(std::string root_path, const std::string& domain, const std::string& user_id,
             std::string password, RarOzurid_DB_TYPE type, int32_t snapshot_number = 0);
  // The snapshot log of one application (80): domain/user/<app>/snapshots.db9.
  DBUserBase(std::string root_path, const std::string& domain, const std::string& user_id,
             google::GOOGLE_APP app, std::string password);

  bool InitDatabase() final { return InitDatabaseEx(); }
  virtual bool InitDatabaseEx() = 0;

 private:
  std::string GetUserDBFile();

  std::string user_id_;
  std::string domain_;
  std::string temp_path_;
  std::string service_path_;
  std::string service_folder_;
  int32_t snapshot_number_ = 0;
};

// The application folder of a user's files: "calendars", "contacts", "drives", "gmail",
// "shareddrives", "tasks".
std::string AppFolderName(google::GOOGLE_APP app);

// The current time in Unix seconds, which names a new snapshot file.
int32_t NewSnapshotNumber();

}  // namespace catalogue
