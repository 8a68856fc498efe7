#pragma once
// One pass of the restorability checker, shared by the applications' checks: the catalogue
// root under check, the user, the storage, Google's view of the user and the list of faults.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/backup/restorability_checker.h"

namespace backup_test {

struct RestorabilityChecker::Memory {
  // Application name + version key to what Google held for that version when it was seen.
  std::map<std::string, nlohmann::json> seen;
};

struct CheckRun {
  std::string Root;  // the catalogue root checked: the local one, or a fresh download
  CheckedUser User;  // its IndexDBPath is Root
  storage::IStorageProvider& Storage;
  const nlohmann::json& Google;  // FakeGoogle::User of the user
  bool FromStorage = false;
  std::map<std::string, nlohmann::json>& Seen;
  std::vector<std::string>& Faults;
  google_test::FakeGoogle& Fake;

  void Fail(const std::string& text) const {
    Faults.push_back((FromStorage ? "[storage] " : "[local] ") + text);
  }
  // "domain/userId/" + relative: the blob name of a user's file.
  std::string BlobName(const std::string& relative) const;
  // Root + "/domain/userId/" + relative.
  std::string LocalPath(const std::string& relative) const;
  // Downloads the user's file into Root when the storage holds it; false when it does not.
  bool Download(const std::string& relative) const;
};

// The applications' shares (restorability_gmail.cpp, restorability_snapshot_apps.cpp).
std::unique_ptr<AppRestorability> GmailRestorability();
std::vector<std::unique_ptr<AppRestorability>> SnapshotAppRestorabilities();

// The items of a drive as `email` sees them through the Drive API, each with the member
// "content" (a file's bytes, base64) or "exports" (MIME type to base64 bytes); My Drive with the
// files shared with the user when `drive_id` is empty, else that shared drive
// (restorability_drive_google.cpp).
nlohmann::json DriveFilesFromApi(google_test::FakeGoogle& fake, const std::string& email,
                                 const std::string& drive_id);

}  // namespace backup_test
