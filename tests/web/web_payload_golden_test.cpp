// The JSON the console receives, byte for byte, one golden file per payload type under
// tests/web/golden (no trailing newline). A new payload type adds one row to kGoldenCases;
// running with RAROZURID_WRITE_GOLDEN=1 writes a missing file, to be checked before committing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/system_user.h"
#include "tests/support/corpus.h"
#include "tests/support/golden_file.h"
#include "web/payload/console_payloads.h"
#include "web/payload/history_payloads.h"
#include "web/payload/settings_payloads.h"
#include "web/payload/web_api_result.h"
#include "web/payload/web_payload_json.h"
#include "web/payload/ws_overview_json.h"

namespace web {
namespace {

// 2024-03-01 10:15:30.25 UTC: the same text under every server zone.
docdb::DateTime GoldenTime() {
  return docdb::DateTime(2024, 3, 1, 10, 15, 30, 250, docdb::DateTimeKind::Utc);
}

// The name brings together a non-ASCII letter, quotes and markup, so the golden files fix how each
// is escaped; the domain adds a null value.
std::map<std::string, OptionalText> GoldenKeyWords() {
  return {{"UserName", "Zoë \"Admin\" <img src=x>"}, {"Domain", std::nullopt}};
}

catalogue::SystemUser GoldenSystemUser() {
  catalogue::SystemUser user;
  user.UID = 12;
  user.Uname = "Operator";
  user.Email = "op@example.com";
  // The salt and password carry a marker text, so that either one turning up in the output is easy
  // to spot.
  user.Salt = "never written";
  user.Password = "never written";
  user.CompanyName = std::nullopt;
  user.Role = catalogue::SystemUserRole::DomainOperator;
  user.Domains = std::vector<OptionalText>{"a.example.com", std::nullopt};
  user.CreatedAt = GoldenTime();
  user.IsActived = false;
  return user;
}

// The page index equals the page count here, whereas GoldenPage stays below it, so the two cover
// different paging positions.
AccountsPayload GoldenAccounts() {
  auto page = std::make_shared<PageData>();
  page->Total = 31;
  page->PageCount = 3;
  page->PageIndex = 3;
  page->Refresh();
  AccountListItem admin{
      1, "Admin", "admin@example.com", "System administrator", "2024-03-01 10:15", true};
  // The counterpart to the full item above: its optional texts are null and its flag is false.
  AccountListItem bare{2, std::nullopt, "b@example.com", std::nullopt, std::nullopt, false};
  return AccountsPayload{page, std::vector<AccountListItem>{admin, bare},
                         std::vector<OptionalText>{"a.example.com", "b.example.com"}};
}

AccountDetailPayload GoldenAccountDetail() {
  // The values are matched to fields by position, so a field added or moved in the payload must be
  // followed here. A null and an empty string both occur, which keeps the two apart in the golden
  // text.
  return AccountDetailPayload{7,
                              "Viewer",
                              "v@example.com",
                              std::nullopt,
                              80,
                              "",
                              std::vector<OptionalText>{"a.example.com"},
                              catalogue::ToHostDateTime(GoldenTime()),
                              true};
}

// One domain is in progress and the other idle. The idle one sets only its remaining-time text, so
// the golden file also pins the defaults of WSDomainStatus.
WsOverviewPayload GoldenOverviewStatus() {
  WSDomainStatus running;
  running.IsDone = false;
  running.RecentHistories = "<tr><td>2024-03-01</td></tr>";
  running.RemainMinutes = "Backing up, please wait...";
  WSDomainStatus idle;
  idle.RemainMinutes = "Next backup in 2 h";
  WsOverviewPayload payload;
  payload.overview = {{"a.example.com", running}, {"b.example.com", idle}};
  return payload;
}

// Used by the five history payloads below, so a change here alters five golden files. Each call
// makes a new object, and Total keeps its default.
std::shared_ptr<PageData> GoldenPage() {
  auto page = std::make_shared<PageData>();
  page->PageCount = 4;
  page->PageIndex = 2;
  page->Refresh();
  return page;
}

// A failed run beside one whose message is null, which leaves "errmsg" out.
BackupHistoryPayload GoldenBackupHistory() {
  BackupHistoryItem failed{42,
                           "5",
                           "Error",
                           "danger",
                           "Mar 01 10:15",
                           "2 minutes",
                           "3",
                           "12 / 3.4 KB",
                           "0 / 0 Byte",
                           "1 / 200 Bytes",
                           "7 / 1.2 MB",
                           "4 / 2.0 KB",
                           "24 / 1.2 MB",
                           "Quota \"exceeded\" <b>"};
  // Only the id and status are set; the rest shows how an item's defaults are written.
  BackupHistoryItem bare;
  bare.bid = 41;
  bare.status = "Success";
  return BackupHistoryPayload{GoldenPage(), std::vector<BackupHistoryItem>{failed, bare}};
}

BackupDetailsPayload GoldenBackupDetails() {
  // The placeholders differ on purpose in the expected bytes: " - " has spaces and "-" has none.
  // Tidying them would break the comparison with the golden file.
  BackupDetailItem drive{"Team <files>", "Processing", "primary",    "10:15",
                         " - ",          "-",          " - ",        "0 / 0 Byte",
                         " - ",          " - ",        "9 / 1.0 KB", "9 / 1.0 KB"};
  return BackupDetailsPayload{GoldenPage(), std::vector<BackupDetailItem>{drive}};
}

// The first error has all its texts; the second pairs a non-ASCII address with a null message.
BackupErrorsPayload GoldenBackupErrors() {
  return BackupErrorsPayload{
      GoldenPage(),
      std::vector<BackupErrorItem>{{"Mar 01 10:15", "SYSTEM", "-", "Timed out"},
                                   {"Mar 01 10:16", "GMAIL", "zoë@example.com", std::nullopt}}};
}

RestoreHistoryPayload GoldenRestoreHistory() {
  // An empty string stands beside both forms of the dash placeholder, so the three must stay
  // distinct in the output.
  RestoreHistoryItem job{7,   "Shared Drive", "Pending", "Drive of <ann>", "info", "", " - ", " - ",
                         "-", "12",           "0 Byte"};
  return RestoreHistoryPayload{GoldenPage(), std::vector<RestoreHistoryItem>{job}};
}

// One item has an empty message and the other a filled one, with markup in the file name.
RestoreDetailsPayload GoldenRestoreDetails() {
  return RestoreDetailsPayload{
      GoldenPage(),
      std::vector<RestoreDetailItem>{{"success", "Success", "10:15", "report.pdf", ""},
                                     {"danger", "Error", "10:16", "<i>x</i>", "Not found"}}};
}

// As a restore route echoes a request: "groups" given, "items" null and so left out.
RestoreFormData GoldenRestoreForm() {
  RestoreFormData form;
  form.uid = "1234567890";
  form.snapshotid = 105;
  form.toUser = "ann@example.com";
  form.targetType = "user";
  form.summary = "Calendar of ann";
  form.groups = std::vector<std::string>{"calendar/all"};
  form.items = std::nullopt;
  form.targetFolder = "Restored <today>";
  return form;
}

// The name serves as the golden file's name, as the test's suffix and in the failure text. It must
// therefore be unique and keep to letters, digits and underscores, as GoogleTest requires. The
// payload is built only when write is called, inside the running test and not while the table is
// being set up.
struct GoldenCase {
  const char* name;
  std::function<std::string()> write;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase. Without it, parameters would be printed as raw bytes.
void PrintTo(const GoldenCase& golden, std::ostream* out) {
  *out << golden.name;
}

// Rows go through WebPayloadJson::Serialize except for two. WebApiResult writes itself, which
// shows a payload nested under "data", and WsOverviewPayload uses the free ToJson, as WebApiResult
// refuses that type.
const GoldenCase kGoldenCases[] = {
    {"SystemUser", [] { return WebPayloadJson::Serialize(GoldenSystemUser()); }},
    {"EncryptionKeyPayload",
     [] { return WebPayloadJson::Serialize(EncryptionKeyPayload{"k3y+/="}); }},
    {"CaptchaPayload", [] { return WebPayloadJson::Serialize(CaptchaPayload{true}); }},
    {"CommonPagePayload",
     [] {
       return WebPayloadJson::Serialize(CommonPagePayload{90, GoldenKeyWords()});
     }},
    {"OverviewPayload",
     [] {
       // The key words are the same as in the CommonPagePayload row; the parameters are what this
       // payload adds. The list of numbers is passed as text.
       return WebPayloadJson::Serialize(
           OverviewPayload{OverviewParameters{"a.example.com", "[3,1,0]"}, 99, GoldenKeyWords()});
     }},
    {"AccountsPayload", [] { return WebPayloadJson::Serialize(GoldenAccounts()); }},
    {"AccountDetailPayload", [] { return WebPayloadJson::Serialize(GoldenAccountDetail()); }},
    {"BackupHistoryPayload", [] { return WebPayloadJson::Serialize(GoldenBackupHistory()); }},
    {"BackupDetailsPayload", [] { return WebPayloadJson::Serialize(GoldenBackupDetails()); }},
    {"BackupErrorsPayload", [] { return WebPayloadJson::Serialize(GoldenBackupErrors()); }},
    {"RestoreHistoryPayload", [] { return WebPayloadJson::Serialize(GoldenRestoreHistory()); }},
    {"RestoreDetailsPayload", [] { return WebPayloadJson::Serialize(GoldenRestoreDetails()); }},
    {"RestoreFormData", [] { return WebPayloadJson::Serialize(GoldenRestoreForm()); }},
    {"WebApiResult", [] { return WebApiResult(200, "ok", GoldenAccounts()).ToJson(); }},
    {"WsOverviewPayload", [] { return ToJson(GoldenOverviewStatus()); }},
    {"DomainSettingsPayload",
     [] {
       // Fields not assigned here keep their defaults, so a changed default shows up as a
       // difference in the golden file. The negative retention checks that the sign is kept.
       DomainSettingsPayload payload;
       payload.CronTab = "10 * * * *";
       payload.IsGmail = true;
       payload.IsDrive = true;
       payload.Retentions = -7;
       payload.Filters = std::vector<std::string>{"*.tmp", "<b>"};
       payload.Domain = "a.example.com";
       return WebPayloadJson::Serialize(payload);
     }},
    {"AutoBackupOrgItemList",
     [] {
       // A bare vector is serialized here, without a payload type around it. The second item has a
       // null path and a false flag, the opposite of the first.
       return WebPayloadJson::Serialize(
           std::vector<AutoBackupOrgItem>{{3, "/Sales", true}, {4, std::nullopt, false}});
     }},
    {"ThrottlingSettingsPayload",
     [] {
       ThrottlingSettingsPayload payload;
       // Default settings are used on purpose as input: changing a default in
       // host::ThrottlingSettings changes this golden file too.
       payload.Settings = host::ThrottlingSettings();
       payload.TimeZone = "Europe/Berlin";
       return WebPayloadJson::Serialize(payload);
     }},
    {"SmtpSettingsPayload",
     [] {
       // The asterisks are already in the input, so this row fixes how the fields are written and
       // does not exercise any masking.
       return WebPayloadJson::Serialize(SmtpSettingsPayload{
           "Smtp", true, "smtp.example.com", 587, "mailer", "********", true, 1, std::nullopt});
     }},
    {"SetupPathsPayload",
     [] {
       return WebPayloadJson::Serialize(SetupPathsPayload{
           false, "/home/rarozurid/rarozurid/index", "/home/rarozurid/rarozurid/data", "1.5 TB"});
     }},
    {"WizardUserItemList",
     [] {
       // The two users differ in both flags, and one has markup in the name while the other has no
       // name at all.
       return WebPayloadJson::Serialize(
           std::vector<WizardUserItem>{{"1001", "ann@example.com", false, false, "Ann <Admin>"},
                                       {"1002", "bob@example.com", true, true, std::nullopt}});
     }},
    {"ServiceAccountReplacementPayload",
     [] {
       return WebPayloadJson::Serialize(ServiceAccountReplacementPayload{
           "5f0c", "a.example.com", "admin@a.example.com", "backup@project.iam.gserviceaccount.com",
           "1234567890", "https://www.googleapis.com/auth/drive"});
     }},
    {"LocalFoldersListResult",
     [] {
       TreeNode node;
       node.id = "/srv/backup";
       node.name = "backup";
       node.open = false;
       node.isParent = true;
       // Copied after open and isParent are set, so both nodes share those values. The second then
       // differs in id, name and icon, which leaves the first to show the default icon.
       TreeNode locked = node;
       locked.id = "/srv/locked";
       locked.name = "locked";
       locked.icon = "readonly";
       return WebPayloadJson::Serialize(std::vector<TreeNode>{node, locked});
     }},
    {"RestoreOrgItemList",
     [] {
       // The first value of the "TOTAL" row returns as the second value of the "/Sales" row, so
       // the entries form a small tree and the two texts must match.
       return WebPayloadJson::Serialize(std::vector<RestoreOrgItem>{{"NONE", "/", "No Org. User"},
                                                                    {"TOTAL", "/", "All Users"},
                                                                    {"/Sales", "TOTAL", "Sales"}});
     }},
};

class WebPayloadGoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(WebPayloadGoldenTest, WritesTheGoldenJson) {
  const GoldenCase& golden = GetParam();
  // The payload is built and serialized here, so an exception from either step fails this one case
  // and leaves the other rows to run.
  const std::string actual = golden.write();
  test_support::ExpectGoldenFile(test_support::SourcePath("tests/web/golden"), golden.name, actual,
                                 std::string("the JSON of ") + golden.name);
}

INSTANTIATE_TEST_SUITE_P(Payloads, WebPayloadGoldenTest, testing::ValuesIn(kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           // Without this function the cases would be numbered by position, and a
                           // row inserted in the middle would rename those after it. With it, one
                           // payload can be picked by name in a test filter.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace web
