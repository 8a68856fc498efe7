#pragma once
// The work both sides of the catalogue benchmark do, generated the same way on each side: the
// domain's units and users as Google lists them, a run's results per user, and the mix of
// console requests. Everything is a pure function of its arguments, so each child process makes
// its own copy without the parent holding any of it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace catalogue_bench {

constexpr int kUsers = 10000;
constexpr int kUnits = 200;
constexpr int kChangedEvery = 100;  // the re-merge changes 1 % of the users
constexpr int kRunUpdatesPerUser = 5;
constexpr int kConsoleRequests = 1000;
constexpr int kConsoleKinds = 6;
constexpr int kPageSize = 15;
constexpr const char* kDomain = "bench.example.com";
constexpr const char* kPassword = "";
// Unix seconds of the two backup runs whose snapshot logs step 3 writes.
constexpr int32_t kFirstSnapshotRun = 1700000000;
constexpr int32_t kSecondSnapshotRun = 1700086400;
// Milliseconds since the Unix epoch of the run's start and of the users' last logins.
constexpr int64_t kRunStartMs = 1700000000000;

// The milliseconds of each step and the child's peak resident memory, with the rows the merges
// changed and the console requests read, which must agree between the sides. Trivially
// copyable: a child writes it whole through a pipe.
struct StepTimes {
  double directory_merge = 0;
  double run_writes = 0;
  double snapshot_logs = 0;
  double console_requests = 0;
  double peak_megabytes = 0;
  int64_t merged_rows = 0;
  int64_t console_rows = 0;
};

struct UnitSpec {
  std::string org_path;
  std::string org_name;
  std::string description;
  std::string parent_org_path;
};

struct UserSpec {
  std::string user_id;
  std::string primary_email;
  std::string full_name;
  std::string org_path;
  std::string photo;
  bool is_admin = false;
  bool is_suspended = false;
  int64_t last_login_ms = 0;
};

// What one user's backup adds: the five applications' counts and sizes (also the user's file
// and catalogue usage), an error count and a duration.
struct UserResult {
  int32_t counts[5] = {};      // Drive, Gmail, Calendar, Contacts, Tasks
  int64_t file_bytes[5] = {};  // same order
  int64_t db_bytes[5] = {};
  int32_t errors = 0;
  int32_t duration = 0;
};

inline UnitSpec MakeUnit(int k) {
  std::string n = std::to_string(k);
  return {"/unit" + n, "Unit " + n, "Organisational unit number " + n, "/"};
}

// `changed` gives every kChangedEvery-th user a new name, as a second directory listing would.
inline UserSpec MakeUser(int i, bool changed = false) {
  std::string n = std::to_string(i);
  UserSpec user;
  user.user_id = std::to_string(100000000000000000LL + i * 7919LL);
  user.primary_email = "user" + n + "@" + kDomain;
  user.full_name = "User Number " + n;
  if (changed && i % kChangedEvery == 0)
    user.full_name += " (renamed)";
  user.org_path = i % 20 == 0 ? "/" : "/unit" + std::to_string(i % kUnits);
  user.photo = "https://photos.example.com/u/" + n + ".jpg";
  user.is_admin = i % 500 == 0;
  user.is_suspended = i % 50 == 7;
  user.last_login_ms = kRunStartMs - static_cast<int64_t>(i) * 60000;
  return user;
}

inline bool UnitAutoBackup(int k) {
  return k % 2 == 0;
}

inline UserResult MakeResult(int i) {
  UserResult result;
  for (int app = 0; app < 5; ++app) {
    result.counts[app] = 10 + (i * (app + 3)) % 400;
    result.file_bytes[app] = 100000LL + (static_cast<int64_t>(i) * 7777 * (app + 1)) % 50000000;
    result.db_bytes[app] = 20000LL + (static_cast<int64_t>(i) * 313 * (app + 1)) % 2000000;
  }
  result.errors = i % 97 == 0 ? 1 : 0;
  result.duration = 5 + i % 300;
  return result;
}

// The console requests, in turn: a page of users (all units or one), a keyword search of the
// run's details, the ten largest users, the usage overview, a page of runs, one user by id.
enum class ConsoleKind { UsersPage, DetailSearch, Top10, UsageOverview, HistoryPage, UserById };

inline ConsoleKind KindOf(int request) {
  return static_cast<ConsoleKind>(request % kConsoleKinds);
}
// UsersPage: the unit ("" for every unit) and the page (from 1).
inline std::string UsersPageUnit(int request) {
  return (request / kConsoleKinds) % 2 == 0 ? "" : "/unit" + std::to_string(request % kUnits);
}
inline int32_t UsersPageNumber(int request) {
  return UsersPageUnit(request).empty() ? 1 + (request * 31) % 600 : 1 + request % 4;
}
// DetailSearch: a part of an e-mail address, e.g. "user123"; UserById: a user's index.
inline std::string DetailKeyword(int request) {
  return "user" + std::to_string((request * 53) % 1000);
}
inline int UserIndexOf(int request) {
  return (request * 37) % kUsers;
}

inline std::filesystem::path SideFolder(const std::filesystem::path& folder, const char* side) {
  return folder / side;
}

}  // namespace catalogue_bench
