/*
 * Builds the answers that the console pages load first. GetPageInfoAsync picks the path by page
 * name: sign-in and overview have their own, and the others get the common header, after a role
 * check for the listed settings pages. The header comes from the signed-in user and current domain
 * of the session snapshot, and the overview adds the domain's figures, events and backup state to
 * it. Both signed-in paths note whether the form key went out, which IssuedFormKey reports.
 */
#include "web/api/api_commons.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/date_time.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/engine_clock.h"
#include "web/api/display_text.h"
#include "web/api/domain_run_state.h"
#include "web/api/time_zone_text.h"

namespace web {
namespace {

constexpr const char* kPageInfoSuccess = "success";
constexpr const char* kOverviewPagePath = "/overview.html";

bool PageInfoInitialised() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  return app && app->IsInit;
}

WebApiResult PageRedirect(const char* message, const char* page) {
  WebApiResult result(302, message);
  result.set_data(std::string(page));
  return result;
}

// The level a settings page asks beyond the controller's 80; 0 for every other page.
int32_t SettingsPageLevel(const std::string& page) {
  if (page == "setting_system" || page == "setting_system_smtp" ||
      page == "setting_system_throttling")
    return 99;
  if (page == "setting_domain_users" || page == "setting_domain_drives" ||
      page == "setting_domain_backup")
    return 90;
  return 0;
}

std::string PageRoleName(catalogue::SystemUserRole role) {
  switch (role) {
    case catalogue::SystemUserRole::SystemAdmin:
      return "SystemAdmin";
    case catalogue::SystemUserRole::DomainAdmin:
      return "DomainAdmin";
    case catalogue::SystemUserRole::DomainOperator:
      return "DomainOperator";
  }
  // A role value outside the enumerators is shown as its number instead of failing.
  return std::to_string(static_cast<int32_t>(role));
}

std::string HeaderHtml(const std::string& text) {
  return host::RuvUtilities::ToHTMLFriendly(text);
}

bool WordsCarryFormKey(const ApiCommons::KeyWordMap& words) {
  return words.count("encryptionKey") != 0;
}

}  // namespace

int32_t ApiCommons::CurrentRole() const {
  std::optional<catalogue::SystemUser> user = CurrentUser();
  return user ? static_cast<int32_t>(user->Role) : 99;
}

WebApiResult ApiCommons::GetPageInfoAsync(const std::string& page) {
  if (page == "login")
    return GetPageInfoLoginAsync();
  if (page == "overview")
    return GetPageInfoOverviewAsync();
  // Level 0 counts as false, so pages without a level of their own skip this check.
  if (int32_t level = SettingsPageLevel(page)) {
    if (std::optional<WebApiResult> refusal = CheckLogin(level)) {
      // Whatever the refusal was, it becomes a redirect to the overview: a 403 for role 80 on
      // setting_system leaves here as 302 with /overview.html. The message is kept.
      refusal->code = 302;
      refusal->set_data(std::string(kOverviewPagePath));
      return *refusal;
    }
  }
  return GetPageInfoBaseAsync();
}

WebApiResult ApiCommons::GetPageInfoLoginAsync() {
  if (!PageInfoInitialised())
    return PageRedirect("Not initialized", "/setup_wizard.html");
  if (SessionContainKey(host::RuvGlobals::SS_CurrentUser))
    return PageRedirect("User has logged in", kOverviewPagePath);
  // A session without the entry reads as false, so no captcha is asked for.
  return WebApiResult(200, kPageInfoSuccess, CaptchaPayload{GetSessionVal<bool>("showCaptcha")});
}

WebApiResult ApiCommons::GetPageInfoBaseAsync() {
  KeyWordMap words = GetPageInfoCommonAsync();
  // Dates on the pages are the server's local time: the page names that zone once.
  words["timeZone"] = TimeZoneText(host::LocalTimeZone(), jobs::EngineClock::Now());
  const int32_t role = CurrentRole();
  // This must run before words is moved into the payload below. Once set, the flag stays set for
  // the life of the object.
  issued_form_key_ = issued_form_key_ || WordsCarryFormKey(words);
  return WebApiResult(200, kPageInfoSuccess, CommonPagePayload{role, std::move(words)});
}

ApiCommons::KeyWordMap ApiCommons::GetPageInfoCommonAsync() {
  std::optional<catalogue::SystemUser> user = CurrentUser();
  // Both checks throw instead of redirecting, so callers need a session that already holds a user
  // and a domain.
  if (!user)
    throw std::logic_error("The page information needs a signed-in user");
  if (!SessionContainKey(host::RuvGlobals::SS_CurrentDomain))
    throw std::logic_error("The page information needs a current domain");
  const std::string domain = UpperCase(CurrentDomain());

  // The switch's items; the page script also gets the bare names to build its own.
  std::string list;
  nlohmann::json names = nlohmann::json::array();
  // An account without a domain list yields no items, leaving domainList empty and domainNames as
  // [].
  for (const OptionalText& name : user->Domains.value_or(catalogue::TextList::value_type())) {
    // Escaped once and used both as the attribute value and as the visible text, while the JSON
    // names below stay unescaped.
    const std::string text = HeaderHtml(name.value_or(""));
    list += "<li><a href=\"#\" data-domain=\"" + text + "\">" + text + "</a></li>";
    names.push_back(name.value_or(""));
  }

  KeyWordMap words;
  words["domain"] = domain;
  words["currDomain"] = domain;
  words["fullName"] = FirstLettersUpper(user->Uname.value_or(""));
  words["domainList"] = list;
  words["role"] = PageRoleName(user->Role);
  // An indent of -1 keeps the array on one line. The replace handler substitutes invalid UTF-8 in
  // a name, where the default handler would throw and cost the whole page.
  words["domainNames"] = names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A new tab or a reload has no form key of its own yet: it takes the session's from here.
  const std::string key = GetSessionVal<std::string>(host::RuvGlobals::SS_EncryptionKey);
  if (!key.empty())
    words["encryptionKey"] = key;
  return words;
}

WebApiResult ApiCommons::GetPageInfoOverviewAsync() {
  KeyWordMap common = GetPageInfoCommonAsync();
  // The name is already upper-cased here, and the calls below all receive that form.
  const std::string domain = common.at("domain").value_or("");
  std::optional<KeyWordMap> overview = GetOverviewData(domain);
  if (!overview)
    return WebApiResult(403, "You don't have permission to access this domain.");
  // Header words are written over the figures, so on an equal name the header's value wins.
  for (const auto& [name, value] : common)
    (*overview)[name] = value;
  (*overview)["recentHistories"] = GetLast5EventsAsync(domain);
  const std::string remain = GetRemainMinutes(domain);
  const bool running = DomainRunState::IsDomainRunning(domain);
  (*overview)["isRunning"] = running ? "1" : "0";
  (*overview)["remainMinutes"] = running ? std::string("Backing up, please wait...") : remain;

  // The chart text travels in the parameters, not among the keywords: it is copied here first and
  // then erased from the map. GetOverviewData sets it whenever it returns a map, so at() finds it.
  OverviewParameters parameters{domain, overview->at("pieChartData")};
  overview->erase("pieChartData");

  const std::string warning = host::RuvGlobalsCatalogue::KeyValStorage().Get<std::string>(
      catalogue::RuvVariables::LowDiskSpaceWarning, "");
  if (!warning.empty())
    (*overview)["lowDiskSpace"] = warning;

  const int32_t role = CurrentRole();
  // Checked before the map is moved into the payload. The key came in with the header words merged
  // above.
  issued_form_key_ = issued_form_key_ || WordsCarryFormKey(*overview);
  return WebApiResult(200, kPageInfoSuccess,
                      OverviewPayload{std::move(parameters), role, std::move(*overview)});
}

}  // namespace web
