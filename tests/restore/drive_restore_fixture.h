#pragma once
// What the Drive restore tests share: a domain of their own backing up Drive only (shared
// drives too), users and shared drives seeded with known files and backed up by a real run,
// Drive restore tasks, and what landed in the fake: every folder and file a restore wrote,
// by its path below the restore's top folder.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/restore_job_domain.h"
#include "tests/restore/restore_fixture.h"

namespace restore_test {

// One item a restore wrote, as the fake's write dump and its state give it.
struct DriveLanded {
  std::string Id;
  bool IsFolder = false;
  nlohmann::json Sent;      // the metadata sent
  nlohmann::json Resource;  // the fake's resource now
  std::string Sha256;       // of the bytes sent (files)
};

class DriveRestoreFixture : public RestoreFixture {
 protected:
  void PrepareDrive(const std::string& kind = "Local");
  // A user of this domain with these Drive file specs (tests/fakes/google/lib/drive_store.js).
  std::string NewDriveUser(const std::string& prefix, const nlohmann::json& files);
  // A shared drive with the administrator as organizer.
  std::string NewTeamDrive(const std::string& name, const nlohmann::json& files);
  // Selects the users and runs one real backup.
  void BackUp(const std::vector<std::string>& users);

  catalogue::RestoreJobDomain QueueDrive(const std::string& from_user, const std::string& to_user,
                                         catalogue::RestoreSelection selection,
                                         const std::string& to_drive = "",
                                         const std::string& target = "Restored");
  catalogue::RestoreJobDomain QueueSharedDrive(const std::string& from_drive,
                                               const std::string& to_user,
                                               catalogue::RestoreSelection selection,
                                               const std::string& to_drive = "",
                                               const std::string& target = "Restored");
  catalogue::RestoreSelection Snapshot(const std::string& owner_id, google::GOOGLE_APP app,
                                       bool all = true);

  // What was written for `actor` since the last ClearWritten, by path below the top
  // folder ("" for the top folder itself, "A/b.txt" below it); `owner` holds the state (the
  // actor's address, or a shared drive's id).
  std::map<std::string, DriveLanded> LandedItems(const std::string& actor,
                                                 const std::string& owner);
  // Marks what the fake's write dump holds now, so that LandedItems reads only what comes
  // after it. The dump itself is shared by every test running beside this one: never cleared.
  void ClearWritten();
  // The stored version keys and UIDs of a user's backed-up files, by name.
  std::map<std::string, std::pair<std::string, int32_t>> StoredVersions(const std::string& user);

  static std::string Sha256(const std::string& bytes);

 private:
  std::map<std::string, size_t> written_before_;  // entries per user at the last mark
};

}  // namespace restore_test
