#pragma once
// The tests' handle on the fake Google server (tests/fakes/google): its addresses and key file,
// the admin calls that seed data, set fault rules and read the request log, a fresh user per
// test so that tests never share data, and a clock that never sleeps.
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "google/clock.h"
#include "host/http_client.h"

namespace google_test {

// A customer of its own on the fake, so that a test counts only its own users and units: one
// domain, its administrator, and the key that reaches it (the fake's service account).
struct FakeDomain {
  std::string Name;
  std::string AdminEmail;
  std::string CustomerId;
  std::string KeyJson;
};

class FakeGoogle {
 public:
  FakeGoogle();
  std::string BaseUrl() const { return base_url_; }
  std::string ForeignBaseUrl() const { return foreign_base_url_; }
  std::string TokenUri() const { return token_uri_; }
  // The text of the delegated service account's key file.
  const std::string& KeyJson() const { return key_json_; }
  std::string Domain() const { return "example.com"; }
  std::string AdminEmail() const { return "admin@example.com"; }

  // Points every Google root at the fake and accepts its token endpoint.
  void UseFakeEndpoints() const;

  // A new user with the given seed members (gmail, drive, ...); returns the address.
  std::string NewUser(const nlohmann::json& members = nlohmann::json::object(),
                      const std::string& prefix = "user",
                      const std::string& domain = "example.com");
  // A new customer with a fresh domain whose only user is its administrator.
  FakeDomain NewDomain(const std::string& prefix = "domain");
  // Directory changes of an existing user.
  void RemoveUser(const std::string& email);
  void MoveUser(const std::string& email, const std::string& org_path);
  void SuspendUser(const std::string& email, bool suspended = true);
  // photo: {mimeType, data | dataBase64}.
  void SetUserPhoto(const std::string& email, const nlohmann::json& photo);
  nlohmann::json Seed(const nlohmann::json& doc);
  // Adds a fault rule; returns its id.
  int AddFault(const nlohmann::json& rule);
  nlohmann::json FaultCounters(int id);
  void RemoveFault(int id);
  // Requests after sequence number `since`, optionally only those acting for `user`.
  std::vector<nlohmann::json> Log(int64_t since, const std::string& user = "",
                                  const std::string& path = "");
  int64_t Seq();
  nlohmann::json User(const std::string& email);
  nlohmann::json Admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr);

  // A whole domain made from a seed: options as POST /__admin/generate takes them (users,
  // messagesPerUser, eventsPerUser, contactsPerUser, tasksPerUser, domain; Drive:
  // filesPerUser, documentsPerUser, shortcutsPerUser, fileSizeMin, fileSizeMax,
  // driveBytesPerUser, driveEdgeCases, sharedDrives, filesPerSharedDrive,
  // documentsPerSharedDrive, shortcutsPerSharedDrive, bytesPerSharedDrive); the users get a
  // fresh prefix unless options name one, their content follows from the seed alone. Returns
  // the users made: {primaryEmail, id, messages, historyId, driveFiles, sharedDrives}.
  std::vector<nlohmann::json> GenerateDomain(
      uint32_t seed, const nlohmann::json& options = nlohmann::json::object());
  // The changes between two runs for one user: changes as POST /__admin/mutate takes them
  // (newMessages, relabel, deletes, events, tasks, contacts, emptyCalendar, expireHistory,
  // drive: {content, rename, move, trash, deletes, shortcuts, newFiles}).
  // Returns what changed (the ids, the emptied calendar, the mailbox's history id).
  nlohmann::json Mutate(uint32_t seed, const std::string& user, const nlohmann::json& changes);
  // Every answer waits ms first, for one user's calls when user is given; 0 ends it.
  void SetLatency(int ms, const std::string& user = "");

  // The requests that wrote something (inserts, imports, creates, uploads; batch parts one by
  // one), in arrival order, of one user or of everyone: {method, path, query: {NAME: VALUE},
  // user, status, inBatch, body, media: {size, sha256, contentType}, id}.
  std::vector<nlohmann::json> Written(const std::string& user = "");
  void ClearWritten();
  // Those of Written that created something (they carry the new resource's id; an upload's
  // opening creates nothing yet).
  std::vector<nlohmann::json> Created(const std::string& user);
  // Per-user quota counting: units a sliding minute, costs by call ({"gmail.messages.insert":
  // 25, ...}; the fake's defaults when null). Refusals are 429 rateLimitExceeded with a
  // Retry-After. Returns the fake's report {enabled, unitsPerMinute, costs, users}.
  nlohmann::json SetQuota(int units_per_minute, const nlohmann::json& costs = nullptr);
  nlohmann::json Quota();
  // Moves the quota's minute windows on by that many seconds.
  void AdvanceQuota(int seconds);
  void QuotaOff();
  // Drive uploads keep only size and checksums (no memory for big content); downloads of such
  // files are refused.
  void SetUploadSink(bool enabled);

  // Drive files of an owner: a user's address or a shared drive's id. A spec is the file's
  // resource members plus the fake's own (tests/fakes/google/lib/drive_store.js: content,
  // contentSize + contentSeed, exports, exportSize, abusive, sharedWith, shortcutTo,
  // listWithoutShortcutDetails, noOwnership). Returns the ids.
  std::vector<std::string> AddDriveFiles(const std::string& owner, const nlohmann::json& specs);
  std::string AddDriveFile(const std::string& owner, const nlohmann::json& spec);
  // A shortcut to target (which need not exist) in parent (the root when empty).
  std::string AddShortcut(const std::string& owner, const std::string& target_id,
                          const std::string& name, const std::string& parent = "",
                          const nlohmann::json& extra = nlohmann::json::object());
  // {resource, deleted, versions: [{version, name, parents, trashed, size, md5Checksum,
  // exports: {MIME: {size, md5Checksum}}}]}, the current version last; deleted files too.
  nlohmann::json DriveFile(const std::string& owner, const std::string& id);
  // The bytes of one version (the current one when version is empty); export_mime picks the
  // export of a Google type.
  std::string DriveFileContent(const std::string& owner, const std::string& id,
                               const std::string& version = "",
                               const std::string& export_mime = "");
  // One change as Drive makes it (new version, older bytes kept): {name, parents, trashed,
  // content | contentSize + contentSeed, newContent, exportSize, abusive}. Returns {id,
  // version, size, md5Checksum}.
  nlohmann::json ChangeDriveFile(const std::string& owner, const std::string& id,
                                 const nlohmann::json& change);
  bool DeleteDriveFile(const std::string& owner, const std::string& id);
  // The changes between two runs of a shared drive: {content, rename, move, trash, deletes,
  // shortcuts, newFiles} (a user's Drive: Mutate with {"drive": {...}}). Returns the ids changed.
  nlohmann::json MutateSharedDrive(uint32_t seed, const std::string& drive_id,
                                   const nlohmann::json& changes);
  // A shared drive with these members ({EMAIL: ROLE}) and files; returns its id.
  std::string NewSharedDrive(const nlohmann::json& members,
                             const nlohmann::json& files = nlohmann::json::array(),
                             const std::string& name = "Shared");

 private:
  std::string base_url_;
  std::string foreign_base_url_;
  std::string token_uri_;
  std::string key_json_;
  std::unique_ptr<host::HttpClient> client_;
};

// A key file like the fake's, for a new service account with its own RSA key, registered with
// the given delegated scopes (none registered when `register_account` is false).
std::string NewServiceAccountKey(FakeGoogle& fake, const std::vector<std::string>& scopes,
                                 bool register_account = true,
                                 const nlohmann::json& extra = nlohmann::json::object());

// Never sleeps: records each wait and moves its time forward by it.
class FakeClock : public google::Clock {
 public:
  std::chrono::system_clock::time_point Now() override;
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;
  void Advance(std::chrono::seconds by);
  std::vector<std::chrono::milliseconds> Sleeps();

 private:
  std::mutex mutex_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace google_test
