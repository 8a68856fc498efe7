// The overview's figures: usage, counts, the pie chart, the largest users, the newest events and
// the time until the next backup.
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/ascii_text.h"
#include "host/cron_expression.h"
#include "host/date_time.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/engine_clock.h"
#include "web/api/api_commons.h"
#include "web/api/display_text.h"
#include "web/api/domain_run_state.h"

namespace web {
namespace {

using host::RuvUtilities;

constexpr const char* kBackingUpText = "Backing up, please wait...";
constexpr const char* kNoNextBackup = " - ";

// Closes the catalogue when the scope ends, also when reading it threw.
class CatalogueCloser {
 public:
  // Declare the closer after its catalogue: locals are destroyed in reverse order, so CloseDB runs
  // while the catalogue still exists. It also runs when OpenDB returned false.
  explicit CatalogueCloser(catalogue::DBObjectBase& db) : db_(db) {}
  ~CatalogueCloser() { db_.CloseDB(); }
  CatalogueCloser(const CatalogueCloser&) = delete;
  CatalogueCloser& operator=(const CatalogueCloser&) = delete;

 private:
  catalogue::DBObjectBase& db_;
};

// Returns a shared pointer, so the caller's settings object stays alive even if the global options
// are replaced meanwhile. Missing options and missing storage settings both throw, so callers may
// dereference the result unchecked.
std::shared_ptr<host::StorageOptions> OverviewStorage() {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (!storage)
    throw std::logic_error("The storage settings are not loaded");
  return storage;
}

// Both sides are upper-cased, so "example.com" finds "Example.com". The first match wins and is
// moved out of the list.
std::optional<catalogue::DomainInfo> FindOverviewDomain(const std::string& domain) {
  const std::string wanted = UpperCase(domain);
  for (catalogue::DomainInfo& info : host::RuvGlobalsCatalogue::GetDomainList(false)) {
    if (UpperCase(info.Domain()) == wanted)
      return std::move(info);
  }
  return std::nullopt;
}

std::string CellHtml(const catalogue::OptionalText& text) {
  return RuvUtilities::ToHTMLFriendly(text.value_or(""));
}

struct OverviewPieEntry {
  const char* label;
  int64_t bytes;
  const char* color;
};

// {"label": …, "value": …, "color": …} objects, a blank after each colon and comma inside an
// object, none between objects.
std::string PieChartText(const std::vector<OverviewPieEntry>& entries) {
  // No entries give "[]", and two give two objects with a single comma between them. An entry of
  // zero bytes still gets its object.
  std::string text = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const OverviewPieEntry& entry = entries[i];
    if (i > 0)
      text += ",";
    // Going through a JSON string lets dump() add the quotes and any escapes. The colour is
    // inserted as it stands, so it must not contain quotes or backslashes.
    const nlohmann::json label = std::string(entry.label) + RuvUtilities::ToPrettySize(entry.bytes);
    text += "{\"label\": " + label.dump() + ", \"value\": " + std::to_string(entry.bytes) +
            ", \"color\": \"" + entry.color + "\"}";
  }
  return text + "]";
}

std::string UserUsageRows(const std::vector<catalogue::BackupUser>& users) {
  // The text starts with a blank and a newline, so it is not empty even without users.
  std::string rows = " \n";
  bool first = true;
  for (const catalogue::BackupUser& user : users) {
    rows += "<tr class=\"text-cyan\" style=\"cursor: pointer;\" data-uid=\"" +
            CellHtml(user.UserID) + "\">";
    // Only the first row drops its top border, in both of its cells. The flag is cleared at the
    // end of each pass.
    rows += first ? "<td style=\"border-top:none;color:#33cabb\">" : "<td style=\"color:#33cabb\">";
    rows += CellHtml(user.FullName) + " &lt;" + CellHtml(user.PrimaryEmail) + "&gt;</td>";
    rows += first ? "<td style=\"border-top:none\">" : "<td>";
    // A user's size is the files plus the database share: 700 and 300 bytes are shown as the
    // pretty size of 1000.
    rows += "\n" + RuvUtilities::ToPrettySize(user.TotalFileUsed() + user.TotalDBUsed()) +
            "</td>\n</tr>\n";
    first = false;
  }
  return rows;
}

// Serves both event catalogues, which need the same constructor arguments and UIGetLast5Events. A
// catalogue that does not open gives an empty list, so the other one's events can still be shown;
// an exception passes through after the catalogue is closed.
template <typename Catalogue>
std::vector<catalogue::RecentEvent> NewestEvents(const host::StorageOptions& storage,
                                                 const std::string& domain) {
  Catalogue db(storage.IndexDBPath, domain, storage.EncryptPassword);
  CatalogueCloser closing(db);
  if (!db.OpenDB())
    return {};
  std::vector<catalogue::RecentEvent> events = db.UIGetLast5Events();
  if (events.size() > 5)
    events.resize(5);
  return events;
}

std::string RemainMinutesText(int64_t minutes) {
  const std::string prefix = "Next backup will start in ";
  // 59 gives "59 minute(s)", 60 gives "1 hour(s) 0 minute(s)" and 135 gives "2 hour(s) 15
  // minute(s)". Days are not split off, so 1500 gives 25 hours and 0 minutes.
  if (minutes < 60)
    return prefix + std::to_string(minutes) + " minute(s)";
  return prefix + std::to_string(minutes / 60) + " hour(s) " + std::to_string(minutes % 60) +
         " minute(s)";
}

template <typename Duration>
int64_t WholeMinutesUp(Duration duration) {
  // Rounds towards later: 60 seconds give 1, 61 give 2, and exactly zero stays 0.
  return std::chrono::ceil<std::chrono::minutes>(duration).count();
}

}  // namespace

std::optional<ApiCommons::KeyWordMap> ApiCommons::GetOverviewData(const std::string& domain) {
  // The domain is looked up first, so an unknown name returns before any catalogue is opened.
  std::optional<catalogue::DomainInfo> info = FindOverviewDomain(domain);
  if (!info)
    return std::nullopt;
  KeyWordMap words;
  words["indexUsage"] = RuvUtilities::ToPrettySize(info->DBUsed);
  words["dataUsage"] = RuvUtilities::ToPrettySize(info->FileUsed);

  const std::shared_ptr<host::StorageOptions> storage = OverviewStorage();
  // Any storage method other than Local keeps this placeholder, and the page then reads "free
  // space:  - ".
  std::string index_free = kNoNextBackup;
  std::string data_free = kNoNextBackup;
  if (storage->Method == host::StorageMethod::Local) {
    index_free =
        RuvUtilities::ToPrettySize(RuvUtilities::GetHardDiskFreeSpace(storage->IndexDBPath));
    const std::string data_path =
        storage->LocalStorageOption ? storage->LocalStorageOption->BasePath : std::string();
    data_free = RuvUtilities::ToPrettySize(RuvUtilities::GetHardDiskFreeSpace(data_path));
  }
  words["indexDriveFree"] = "free space: " + index_free;
  words["dataDriveFree"] = "free space: " + data_free;

  // These are declared outside the block because they are read after the catalogue is closed. If
  // it does not open, they keep their initial values and the page is still built.
  catalogue::DBDomainUsers::UsersAndOrgsCount counts;
  catalogue::DBDomainUsers::UsageOverview usage;
  std::vector<catalogue::BackupUser> top_users;
  {
    // Uses the domain name as the list spells it, not the upper-cased one that the caller passed.
    // The enclosing block closes this catalogue before the shared drives' one is opened.
    catalogue::DBDomainUsers users(storage->IndexDBPath, info->Domain(), storage->EncryptPassword);
    CatalogueCloser closing(users);
    if (users.OpenDB()) {
      counts = users.UIGetUsersAndOrgsCount();
      top_users = users.UIGetTop10Users();
      usage = users.UIGetUsageOverview();
    }
  }
  // Backed-up users come first, then all users: 12 of 40 reads "12 / 40". The drives below follow
  // the same order.
  words["totalUsers"] = std::to_string(counts.BackupUsers) + " / " + std::to_string(counts.Users);
  words["totalOUs"] = "Org. units: " + std::to_string(counts.OrgUnits);

  catalogue::DBDomainTeamdrive::SharedDriveCount drive_counts;
  catalogue::DBDomainTeamdrive::UserStorage drive_usage;
  {
    catalogue::DBDomainTeamdrive drives(storage->IndexDBPath, info->Domain(),
                                        storage->EncryptPassword);
    CatalogueCloser closing(drives);
    if (drives.OpenDB()) {
      drive_counts = drives.UIGetSharedDriveCount();
      drive_usage = drives.GetUserStorage();
    }
  }
  words["totalDrives"] =
      std::to_string(drive_counts.Backup) + " / " + std::to_string(drive_counts.Total);
  words["totalDrivesSize"] =
      "Total size: " + RuvUtilities::ToPrettySize(drive_usage.FileUsed + drive_usage.DBUsed);

  // The slices appear in the order written here. The shared drives' slice counts files alone,
  // while totalDrivesSize also adds their database share: with 900 and 100 bytes the slice is 900
  // and the total 1000.
  words["pieChartData"] = PieChartText({
      {"Contacts: ", usage.Contacts, "rgba(54,162,235,0.7)"},
      {"Calendar: ", usage.Calendars, "rgba(146,109,222,0.7)"},
      {"Drives: ", usage.Drive, "rgb(51,202,185,0.7)"},
      {"Gmail: ", usage.Gmail, "rgba(255,159,64,0.7)"},
      {"Tasks: ", usage.Tasks, "rgba(255,99,132,0.7)"},
      {"Shared Drives: ", drive_usage.FileUsed, "rgba(76,175,80,0.7)"},
  });
  words["userUsageList"] = UserUsageRows(top_users);
  return words;
}

// Taking up to five from each catalogue is enough, since the newest five overall cannot include
// more than five of one kind. Five backups and two restores make seven, which are sorted together
// and cut to five.
std::string ApiCommons::GetLast5EventsAsync(const std::string& domain) {
  const std::shared_ptr<host::StorageOptions> storage = OverviewStorage();
  std::vector<catalogue::RecentEvent> events =
      NewestEvents<catalogue::DBDomainBackup>(*storage, domain);
  std::vector<catalogue::RecentEvent> restores =
      NewestEvents<catalogue::DBDomainRestore>(*storage, domain);
  events.insert(events.end(), restores.begin(), restores.end());
  // Stable: at equal times the backup lines stay before the restore lines.
  std::stable_sort(events.begin(), events.end(),
                   [](const catalogue::RecentEvent& a, const catalogue::RecentEvent& b) {
                     // The strict comparison puts the newest first. With >= two equal times would
                     // each sort before the other, which breaks the ordering that stable_sort
                     // requires.
                     return a.EventAt > b.EventAt;
                   });
  if (events.size() > 5)
    events.resize(5);

  std::string text = " \n";
  for (const catalogue::RecentEvent& event : events) {
    text += "<tr>";
    // Tags are stripped from the status before it is escaped; the other way round, the angle
    // brackets would already be entities and the markup would show up as text. The five cells
    // follow the table's column order.
    for (const std::string& value : {CellHtml(event.TimeText), CellHtml(event.Kind),
                                     CellHtml(WithoutTags(event.StatusLabel.value_or(""))),
                                     CellHtml(event.DurationText), CellHtml(event.Detail)})
      text += "<td>" + value + "</td>";
    text += "</tr>";
  }
  return text;
}

// Prefers the stored time of the next run and falls back to the domain's crontab when none is
// stored. Reading the clock once lets both ways measure from the same instant.
std::string ApiCommons::GetRemainMinutes(const std::string& domain) {
  try {
    catalogue::RuvKeyValStorage& store = host::RuvGlobalsCatalogue::KeyValStorage();
    // The schedule stores the time under the domain as its command carries it, lower-cased.
    const std::string key = host::LowerAscii(domain);
    const auto now = jobs::EngineClock::Now();
    const date::time_zone& zone = host::LocalTimeZone();
    int64_t minutes = 0;
    // The overview passes an upper-cased domain, so EXAMPLE.COM is looked up as example.com.
    // Without the lower-casing the stored time would be missed and the crontab used instead.
    if (store.Exists(catalogue::RuvVariables::NextBackupTimes, key)) {
      const host::DateTime next =
          store.Get<host::DateTime>(catalogue::RuvVariables::NextBackupTimes, key);
      // The stored value is a local date and time, so it needs the server's zone before it can be
      // compared with the clock.
      const auto left = next.ToInstant(zone) - now;
      // A time that has been reached counts as a backup under way, even if the domain is not
      // marked as running.
      if (DomainRunState::IsDomainRunning(domain) || left <= left.zero())
        return kBackingUpText;
      // What is left is above zero here, so rounding up gives at least 1: 20 seconds read as "1
      // minute(s)".
      minutes = WholeMinutesUp(left);
    } else {
      std::optional<catalogue::DomainInfo> info = FindOverviewDomain(domain);
      // The order matters: an unknown domain or an empty crontab returns here, so the dereferences
      // below always have a value.
      if (!info || info->BakCrontab.value_or("").empty())
        return kNoNextBackup;
      // An unreadable crontab is a failure here, not "now" as the next-run helper takes it.
      host::CronExpression::Parse(*info->BakCrontab);
      const host::DateTime next = RuvUtilities::GetNextRunTime(info->BakCrontab, now, zone);
      // A next run that falls exactly on now would round to 0, and the lower bound turns that into
      // 1.
      minutes = std::max<int64_t>(WholeMinutesUp(next.ToInstant(zone) - now), 1);
    }
    return RemainMinutesText(minutes);
  } catch (...) {
    // Every exception ends here, including a stored value that cannot be read or a crontab that
    // does not parse, so this one line cannot fail the whole overview.
    return kNoNextBackup;
  }
}

}  // namespace web
