// The permission checker: key files of every kind through ValidateCredential, and each area's
// probes against the fake, passing and failing, as tables.
#include "google/service_account_permission_checker.h"

#include <gtest/gtest.h>

#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "tests/google/fake_google.h"

namespace google {
namespace {

using google_test::FakeGoogle;
using nlohmann::json;

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.UseFakeEndpoints(); }

  std::string Check(const std::string& area, const std::vector<std::string>& drives = {},
                    const std::string& key = "", const std::string& domain = "example.com") {
    PermissionCheckTarget target{domain, fake_.AdminEmail(), key.empty() ? fake_.KeyJson() : key};
    return ServiceAccountPermissionChecker::CheckAsync(
        target, area, drives, host::ProxyHttpClientFactory::Create(std::nullopt, false), 30, {});
  }

  // Runs the check and returns the failure's message ("" when it passed).
  std::string Failure(const std::string& area, const std::vector<std::string>& drives = {},
                      const std::string& key = "", const std::string& domain = "example.com") {
    try {
      Check(area, drives, key, domain);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  int Raw(const std::string& path, int status, const std::string& body,
          const std::string& type = "application/json") {
    return fake_.AddFault({{"match", {{"path", path}, {"user", fake_.AdminEmail()}}},
                           {"fault",
                            {{"kind", "raw"},
                             {"status", status},
                             {"headers", {{"Content-Type", type}}},
                             {"body", body}}}});
  }

  FakeGoogle fake_;
};

TEST_F(CheckerTest, KeyFilesOfEveryKind) {
  json good = json::parse(fake_.KeyJson());
  auto with = [&](std::function<void(json&)> edit) {
    json k = good;
    edit(k);
    return k.dump();
  };
  const std::string invalid = "Invalid service account credential file.";
  const std::string endpoint = "The credential must use a Google OAuth token endpoint.";
  std::string exact = good.dump();
  exact += std::string(65536 - exact.size(), ' ');
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // "" when the key is accepted
  } cases[] = {
      {"the fake's key", good.dump(), ""},
      {"exactly 64 KB", exact, ""},
      {"one byte more", exact + " ", "Select a service account JSON file no larger than 64 KB."},
      {"empty", "", "Select a service account JSON file no larger than 64 KB."},
      {"blank", " \n\t ", "Select a service account JSON file no larger than 64 KB."},
      {"null", "null", invalid},
      {"other type", with([](json& k) { k["type"] = "authorized_user"; }), invalid},
      {"client id with a letter", with([](json& k) { k["client_id"] = "10420000a"; }), invalid},
      {"client id with a blank", with([](json& k) { k["client_id"] = "1042 0000"; }), invalid},
      {"empty client id", with([](json& k) { k["client_id"] = ""; }), invalid},
      {"display name in the address", with([](json& k) {
         k["client_email"] = "Backup <backup-sa@rarozurid-test.iam.gserviceaccount.com>";
       }),
       invalid},
      {"suffix in capitals", with([](json& k) {
         k["client_email"] = "backup-sa@rarozurid-test.IAM.GSERVICEACCOUNT.COM";
       }),
       ""},
      {"host too short", with([](json& k) { k["client_email"] = "x@gserviceaccount.com"; }),
       invalid},
      {"other host", with([](json& k) { k["client_email"] = "backup@example.com"; }), invalid},
      {"no token uri", with([](json& k) { k.erase("token_uri"); }), endpoint},
      {"foreign token uri",
       with([](json& k) { k["token_uri"] = "https://oauth2.example.com/token"; }), endpoint},
      {"empty universe", with([](json& k) { k["universe_domain"] = ""; }), ""},
      {"absent universe", with([](json& k) { k.erase("universe_domain"); }), ""},
      {"other universe", with([](json& k) { k["universe_domain"] = "example.universe"; }),
       "The credential must belong to googleapis.com."},
      {"no private key", with([](json& k) { k.erase("private_key"); }),
       "Service-account JSON is missing 'private_key'."},
  };
  for (const auto& c : cases) {
    try {
      auto parsed = ServiceAccountPermissionChecker::ValidateCredential(c.text);
      EXPECT_EQ(c.message, "") << c.name << ": accepted";
      EXPECT_EQ(parsed.type, "service_account") << c.name;
    } catch (const InvalidDataException& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
  EXPECT_THROW(ServiceAccountPermissionChecker::ValidateCredential("{\"type\":"),
               InvalidDataException);
}

TEST_F(CheckerTest, EveryAreaPassesWithAFullyDelegatedKey) {
  std::string drive_a = "0Acheck" + std::to_string(fake_.Seq());
  std::string drive_b = drive_a + "b";
  fake_.Seed({{"sharedDrives",
               {{{"id", drive_a},
                 {"name", "Finance"},
                 {"members", {{fake_.AdminEmail(), {{"role", "organizer"}}}}}},
                {{"id", drive_b},
                 {"name", "Legal"},
                 {"members", {{fake_.AdminEmail(), {{"role", "fileOrganizer"}}}}}}}}});
  const std::string rw = "Read/write OAuth authorization and read access verified.";
  struct Case {
    std::string area;
    std::vector<std::string> drives;
    std::string text;
  } cases[] = {
      {"Organizations", {}, "Workspace domain and organizational unit list verified."},
      {"Users", {}, "User list access verified."},
      {"Gmail", {}, rw},
      {"Drive",
       {},
       "Read/write OAuth authorization, file listing, and root write access verified."},
      {"Contacts", {}, rw},
      {"Calendar",
       {},
       "Read/write OAuth authorization, event listing, and primary calendar write access "
       "verified."},
      {"Tasks", {}, rw},
      {"SharedDrives",
       {},
       "Read/write OAuth authorization and drive listing verified. No configured Shared Drives to "
       "check."},
      {"SharedDrives",
       {drive_a, drive_b},
       "Read/write OAuth authorization and access to 2 configured Shared Drive(s) verified."},
  };
  for (const auto& c : cases) {
    int64_t since = fake_.Seq();
    EXPECT_EQ(Failure(c.area, c.drives), "") << c.area;
    EXPECT_EQ(Check(c.area, c.drives), c.text) << c.area;
    // Only the checker's own requests: other test binaries share the fake server.
    for (const auto& e : fake_.Log(since, fake_.AdminEmail()))
      EXPECT_LT(e["status"].get<int>(), 300) << c.area << " " << e.dump();
  }
  EXPECT_EQ(ServiceAccountPermissionChecker::ScopeTable().size(), 8u);
  EXPECT_EQ(
      ServiceAccountPermissionChecker::ScopeList(),
      "https://www.googleapis.com/auth/admin.directory.domain.readonly,"
      "https://www.googleapis.com/auth/admin.directory.orgunit.readonly,"
      "https://www.googleapis.com/auth/admin.directory.user.readonly,https://mail.google.com/,"
      "https://www.googleapis.com/auth/drive,https://www.googleapis.com/auth/contacts,"
      "https://www.googleapis.com/auth/calendar,https://www.googleapis.com/auth/calendar.events,"
      "https://www.googleapis.com/auth/tasks");
}

TEST_F(CheckerTest, FailuresNameWhatIsMissing) {
  const std::string http = "Google API returned HTTP ";
  const std::string hint = ". Check API enablement, delegation, and administrator access.";
  std::string reader_drive = "0Areader" + std::to_string(fake_.Seq());
  fake_.Seed({{"sharedDrives",
               {{{"id", reader_drive},
                 {"noName", true},
                 {"members", {{fake_.AdminEmail(), {{"role", "reader"}}}}}}}}});
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string area;
    std::vector<std::string> drives;
    std::string domain;
    std::string message;
  } cases[] = {
      {"unknown area", [] {}, "Mail", {}, "example.com", "Unknown permission check."},
      {"other domain",
       [] {},
       "Organizations",
       {},
       "other.example",
       http + "404" + hint + " Domain not found."},
      {"domain answered for another",
       [&] { Raw("/domains/", 200, "{\"domainName\":\"other.example\"}"); },
       "Organizations",
       {},
       "example.com",
       "The credential does not authorize the current Workspace domain."},
      {"no users",
       [&] { Raw("^/admin/directory/v1/users$", 200, "{}"); },
       "Users",
       {},
       "example.com",
       "Google returned no users for this Workspace."},
      {"root not writable",
       [&] { Raw("^/drive/v3/files/root$", 200, "{\"capabilities\":{\"canAddChildren\":false}}"); },
       "Drive",
       {},
       "example.com",
       "My Drive: the administrator lacks the required read/write capabilities."},
      {"capability not a literal true",
       [&] {
         Raw("^/drive/v3/files/root$", 200, "{\"capabilities\":{\"canAddChildren\":\"true\"}}");
       },
       "Drive",
       {},
       "example.com",
       "My Drive: the administrator lacks the required read/write capabilities."},
      {"reader of the calendar",
       [&] { Raw("/calendarList/primary$", 200, "{\"accessRole\":\"reader\"}"); },
       "Calendar",
       {},
       "example.com",
       "The administrator cannot write to the primary calendar."},
      {"no access role",
       [&] { Raw("/calendarList/primary$", 200, "{}"); },
       "Calendar",
       {},
       "example.com",
       "The administrator cannot write to the primary calendar."},
      {"reader of a nameless shared drive",
       [] {},
       "SharedDrives",
       {reader_drive},
       "example.com",
       "Shared Drive " + reader_drive +
           ": the administrator lacks the required read/write capabilities."},
      {"API disabled",
       [&] {
         Raw("^/gmail/v1/users/me/messages$", 403,
             "{\"error\":{\"code\":403,\"message\":\"Gmail API has not been used in project 1 "
             "before or it is disabled.\"}}",
             "application/json; charset=UTF-8");
       },
       "Gmail",
       {},
       "example.com",
       http + "403" + hint + " Gmail API has not been used in project 1 before or it is disabled."},
      {"HTML error page",
       [&] {
         Raw("^/tasks/v1/users/@me/lists$", 502, "<html><body>Bad Gateway</body></html>",
             "text/html");
       },
       "Tasks",
       {},
       "example.com",
       http + "502" + hint},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(Failure(c.area, c.drives, "", c.domain), c.message) << c.name;
  }
}

TEST_F(CheckerTest, TokenRefusalsAndMissingScopes) {
  // Delegated for the directory only: Google refuses the Gmail token outright.
  std::string directory_only = google_test::NewServiceAccountKey(
      fake_, {"https://www.googleapis.com/auth/admin.directory.user.readonly"});
  try {
    Check("Gmail", {}, directory_only);
    ADD_FAILURE() << "passed";
  } catch (const TokenResponseException& e) {
    EXPECT_EQ(e.Error(), "unauthorized_client");
  }
  // Granting part of the scopes and saying which: the check names the gap.
  std::string partial = google_test::NewServiceAccountKey(
      fake_, {"https://www.googleapis.com/auth/calendar"}, true, {{"grantMode", "subset"}});
  EXPECT_EQ(Failure("Calendar", {}, partial),
            "Google did not grant all required read/write OAuth scopes.");
  std::string echoing = google_test::NewServiceAccountKey(
      fake_, {"https://www.googleapis.com/auth/tasks"}, true, {{"echoScope", true}});
  EXPECT_EQ(Failure("Tasks", {}, echoing), "");
}

}  // namespace
}  // namespace google
