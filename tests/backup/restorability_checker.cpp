/*
 * Checks that a user's backup can be restored, once from the local index folder and once from what
 * the storage gives back. Both passes go through the same loop, which hands one CheckRun to each
 * application's check in turn and gathers the faults as text. The storage pass points that run at
 * a fresh temporary folder and lets each application fetch its files before checking them. An
 * empty result means that no fault was recorded.
 */
#include "tests/backup/restorability_checker.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "host/ruv_globals.h"
#include "tests/backup/restorability_drive.h"
#include "tests/backup/restorability_run.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup_test {

// Gmail goes in front of the snapshot applications. OnlyApp picks from this list by position, so a
// change of order here must be made there too.
std::vector<std::unique_ptr<AppRestorability>> MailAndSnapshotApps() {
  std::vector<std::unique_ptr<AppRestorability>> apps = SnapshotAppRestorabilities();
  apps.insert(apps.begin(), GmailRestorability());
  return apps;
}

std::vector<std::unique_ptr<AppRestorability>> OnlyApp(google::GOOGLE_APP app) {
  if (app == google::GOOGLE_APP::DRIVES) {
    std::vector<std::unique_ptr<AppRestorability>> drive;
    drive.push_back(DriveRestorability());
    return drive;
  }
  std::vector<std::unique_ptr<AppRestorability>> all = MailAndSnapshotApps();
  const size_t at = app == google::GOOGLE_APP::GMAIL       ? 0
                    : app == google::GOOGLE_APP::CALENDARS ? 1
                    : app == google::GOOGLE_APP::TASKS     ? 2
                    : app == google::GOOGLE_APP::CONTACTS  ? 3
                                                           : all.size();
  // An application without a position gets the list's size as its index and ends here, as does a
  // position that the list is too short for.
  if (at >= all.size())
    throw std::invalid_argument("no restorability check for " + google::GoogleAppName(app));
  std::vector<std::unique_ptr<AppRestorability>> one;
  one.push_back(std::move(all[at]));
  return one;
}

std::string CheckRun::BlobName(const std::string& relative) const {
  return User.Domain + "/" + User.UserId + "/" + relative;
}

std::string CheckRun::LocalPath(const std::string& relative) const {
  return Root + "/" + BlobName(relative);
}

// False has two meanings: a blob that does not exist is left for the caller to judge, while one
// that exists but cannot be read is also recorded as a fault.
bool CheckRun::Download(const std::string& relative) const {
  const std::string container = host::RuvGlobals::StorageContainerName;
  if (!Storage.DoesBlobExistAsync(container, BlobName(relative)))
    return false;
  std::filesystem::path target = LocalPath(relative);
  std::filesystem::create_directories(target.parent_path());
  if (!Storage.GetBlobFileAsync(container, BlobName(relative), target.string())) {
    Fail("the storage holds " + BlobName(relative) + " but did not give it");
    return false;
  }
  return true;
}

RestorabilityChecker::RestorabilityChecker(CheckedUser user, storage::IStorageProvider& storage,
                                           google_test::FakeGoogle& fake,
                                           std::vector<std::unique_ptr<AppRestorability>> apps)
    : user_(std::move(user)),
      storage_(storage),
      fake_(fake),
      apps_(std::move(apps)),
      memory_(std::make_unique<Memory>()) {
  // The catalogue keeps the domain's folder in lower case.
  std::transform(user_.Domain.begin(), user_.Domain.end(), user_.Domain.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // An empty list selects the default set, which does not add the separately made Drive check.
  if (apps_.empty())
    apps_ = MailAndSnapshotApps();
}

RestorabilityChecker::~RestorabilityChecker() = default;

std::vector<std::string> RestorabilityChecker::CheckLocal() {
  return Run(false);
}

std::vector<std::string> RestorabilityChecker::CheckFromStorage() {
  return Run(true);
}

std::vector<std::string> RestorabilityChecker::Check() {
  std::vector<std::string> faults = CheckLocal();
  for (std::string& fault : CheckFromStorage())
    faults.push_back(std::move(fault));
  return faults;
}

// The user's state is read from the fake once per pass, so a change made between two passes is
// seen by the second.
std::vector<std::string> RestorabilityChecker::Run(bool from_storage) {
  std::vector<std::string> faults;
  const nlohmann::json google = fake_.User(user_.Email);
  // The download folder lives as long as the pass.
  std::unique_ptr<test_support::TempFolder> fresh;
  CheckRun run{user_.IndexDBPath, user_,         storage_, google,
               from_storage,      memory_->seen, faults,   fake_};
  if (from_storage) {
    fresh = std::make_unique<test_support::TempFolder>();
    // Root steers LocalPath, and with it Download, into the fresh folder; the index path has to
    // follow it there.
    run.Root = fresh->Path().string();
    run.User.IndexDBPath = run.Root;
  }
  for (auto& app : apps_) {
    // Caught per application: a throwing Fetch skips that application's Check and becomes a fault,
    // and the next application still runs.
    try {
      if (from_storage)
        app->Fetch(run);
      app->Check(run);
    } catch (const std::exception& e) {
      run.Fail(std::string("the check stopped on an error: ").append(e.what()));
    }
  }
  return faults;
}

}  // namespace backup_test
