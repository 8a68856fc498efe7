/*
 * Checks a service-account key in two stages: first the file's own contents, without sending
 * anything, then live access to one permission area at a time. A live check looks the area up in
 * the scope table, fetches a token for its scopes, compares the granted scopes with the needed
 * ones and then sends the area's GET probes with that token and the credential's own client.
 * Failures leave as exceptions, so a returned text means that each step passed. Write access is
 * judged from granted scopes, reported capabilities or roles, since the probes themselves change
 * nothing.
 */
#include "google/service_account_permission_checker.h"

#include <algorithm>
#include <cctype>

#include "google/google_api_base.h"
#include "google/google_api_exception.h"
#include "google/google_endpoints.h"
#include "google/google_errors.h"
#include "google/service_account_credential_factory.h"
#include "google/url_encode.h"
#include "host/ascii_text.h"

namespace google {
namespace {

// Shared by the parse, account type, client id and address checks, so the message does not tell
// which of them failed.
constexpr char kInvalidFile[] = "Invalid service account credential file.";
// The leading dot ties the match to a whole host label: "p.iam.gserviceaccount.com" ends with it,
// "xgserviceaccount.com" does not.
constexpr char kEmailSuffix[] = ".gserviceaccount.com";
constexpr char kUniverseDomain[] = "googleapis.com";

// The table names scopes by their path under Google's API scope base address.
std::string Scope(const char* path) {
  return std::string("https://www.googleapis.com") + path;
}

// A bare mail address whose user part, "@" and host give back exactly the text: no display
// name, comment, quoting or white space.
bool IsBareAddress(const std::string& text, std::string& host) {
  // Takes the last "@"; the loop below refuses any other, so exactly one remains. An "@" at either
  // end would leave the user part or the host empty.
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 >= text.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The two bounds shut out control characters, the space, DEL and every non-ASCII byte.
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("<>()[]\\,;:\"").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
    if (c == '@' && i != at)
      return false;
  }
  // The output is set before the host itself is checked, so callers may use it only after a true
  // result. It is not empty here, which front() and back() rely on.
  host = text.substr(at + 1);
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
    return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// The probe paths begin with "/", so one trailing slash of the root is dropped to keep the joined
// address from holding two.
std::string ApiRoot(const std::string& root) {
  return root.ends_with('/') ? root.substr(0, root.size() - 1) : root;
}

// Reduces a header value to its bare type: "Application/JSON ; charset=utf-8" gives
// "application/json". A missing header gives an empty string, which equals no type.
std::string MediaType(const std::optional<std::string>& content_type) {
  if (!content_type)
    return {};
  std::string type = content_type->substr(0, content_type->find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
    type.pop_back();
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front())))
    type.erase(type.begin());
  return host::LowerAscii(type);
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>&
ServiceAccountPermissionChecker::ScopeTable() {
  // Built once, on first use, and kept for the life of the process, so references into it stay
  // valid. CheckAsync matches the area names exactly, and a name added here without a branch of
  // its own there would run the SharedDrives probes.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"Organizations",
       {Scope("/auth/admin.directory.domain.readonly"),
        Scope("/auth/admin.directory.orgunit.readonly")}},
      {"Users", {Scope("/auth/admin.directory.user.readonly")}},
      {"Gmail", {std::string(kGmailFullScope)}},
      {"Drive", {Scope("/auth/drive")}},
      {"Contacts", {Scope("/auth/contacts")}},
      {"Calendar", {Scope("/auth/calendar"), Scope("/auth/calendar.events")}},
      {"Tasks", {Scope("/auth/tasks")}},
      {"SharedDrives", {Scope("/auth/drive")}},
  };
  return table;
}

// Scopes keep the order of their first appearance; the drive scope, needed by both Drive and
// SharedDrives, is listed once.
std::string ServiceAccountPermissionChecker::ScopeList() {
  std::vector<std::string> seen;
  for (const auto& [area, scopes] : ScopeTable()) {
    for (const auto& s : scopes) {
      if (std::find(seen.begin(), seen.end(), s) == seen.end())
        seen.push_back(s);
    }
  }
  std::string out;
  for (const auto& s : seen)
    out += (out.empty() ? "" : ",") + s;
  return out;
}

GoogleServiceAccount ServiceAccountPermissionChecker::ValidateCredential(
    const std::string& key_text) {
  // The size is tested before parsing, so an oversized text is never parsed. Exactly 65536 bytes
  // still pass.
  if (host::IsBlankOrMissing(key_text) || key_text.size() > kMaxKeyBytes) {
    throw InvalidDataException("Select a service account JSON file no larger than 64 KB.");
  }
  auto parsed = GoogleServiceAccount::Parse(key_text);
  if (!parsed)
    throw InvalidDataException(kInvalidFile);
  const GoogleServiceAccount& key = *parsed;
  // The blank test comes first because it guards the dereference, and because all_of is true for
  // an empty string.
  bool digits = !host::IsBlankOrMissing(key.client_id) &&
                std::all_of(key.client_id->begin(), key.client_id->end(),
                            [](unsigned char c) { return c >= '0' && c <= '9'; });
  std::string host;
  // Has to run before the suffix test, which reads the host this call fills in.
  bool address = key.client_email && IsBareAddress(*key.client_email, host);
  bool suffix = address && host.size() >= std::string_view(kEmailSuffix).size() &&
                host::LowerAscii(host).ends_with(kEmailSuffix);
  if (key.type != "service_account" || !digits || !suffix)
    throw InvalidDataException(kInvalidFile);
  if (!key.token_uri || !GoogleEndpoints::Current()->IsAcceptedTokenUri(*key.token_uri)) {
    throw InvalidDataException("The credential must use a Google OAuth token endpoint.");
  }
  // A missing or empty domain is accepted. The comparison is exact, so other letter case or
  // surrounding blanks are refused.
  if (key.universe_domain && !key.universe_domain->empty() &&
      *key.universe_domain != kUniverseDomain) {
    throw InvalidDataException(std::string("The credential must belong to ") + kUniverseDomain +
                               ".");
  }
  // Proves the members the token exchange needs and a readable key; nothing is sent.
  ServiceAccountCredentialFactory::Create(key_text, std::nullopt,
                                          std::vector<std::string>{Scope("/auth/drive")}, nullptr);
  return key;
}

// Every doubtful shape counts as a lack of capability: an element that is no object, no
// "capabilities" object, a missing name or a value of another type. With {"canEdit": "true"} the
// check for canEdit fails, as the value is a string.
void ServiceAccountPermissionChecker::RequireCapabilities(const nlohmann::json& element,
                                                          const std::string& label,
                                                          const std::vector<std::string>& names) {
  auto capabilities = element.is_object() ? element.find("capabilities") : element.end();
  bool ok = element.is_object() && capabilities != element.end() && capabilities->is_object();
  for (const auto& name : names) {
    // Leaves before the iterator is used when there is no capabilities object, and after the first
    // name that fails.
    if (!ok)
      break;
    auto it = capabilities->find(name);
    // The type test must precede get<bool>, which throws the JSON library's own error on a value
    // that is not a boolean.
    ok = it != capabilities->end() && it->is_boolean() && it->get<bool>();
  }
  if (!ok)
    throw InvalidOperationException(
        label + ": the administrator lacks the required read/write capabilities.");
}

// Blocks until the answer is in, despite its name. Other statuses become an error that starts with
// the HTTP status and ends with Google's own explanation when the body carries one.
nlohmann::json ServiceAccountPermissionChecker::ReadAsync(host::HttpClient& client,
                                                          const std::string& access_token,
                                                          const std::string& url,
                                                          std::stop_token stop) {
  host::HttpRequest request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + access_token}};
  host::HttpResponse response = client.Send(request, {}, stop);
  if (response.status >= 200 && response.status < 300)
    return nlohmann::json::parse(response.body);
  std::string message = "Google API returned HTTP " + std::to_string(response.status) +
                        ". Check API enablement, delegation, and administrator access.";
  // Only a JSON answer is searched for details, so an HTML error page, for example, does not end
  // up in the message.
  if (MediaType(response.Header("content-type")) == "application/json") {
    // With exceptions turned off, a malformed body gives a discarded value, for which is_object()
    // is false; the general message then stands and the HTTP status is not lost.
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_object() &&
        body["error"].contains("message") && body["error"]["message"].is_string()) {
      message += " " + body["error"]["message"].get<std::string>();
    }
  }
  throw InvalidOperationException(message);
}

// Runs every step in order on the calling thread and stops at the first failure. The stop token
// goes to the token request and to each probe.
std::string ServiceAccountPermissionChecker::CheckAsync(
    const PermissionCheckTarget& target, const std::string& area,
    const std::vector<std::string>& shared_drive_ids,
    std::shared_ptr<host::ProxyHttpClientFactory> factory, int32_t timeout_seconds,
    std::stop_token stop) {
  const auto& table = ScopeTable();
  auto entry =
      std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == area; });
  // An unknown area is refused before any request, which is also why the code after the last
  // branch can take the area to be SharedDrives.
  if (entry == table.end())
    throw InvalidOperationException("Unknown permission check.");
  const std::vector<std::string>& scopes = entry->second;

  // Asks for this area's scopes alone, so a scope missing from the delegation fails just the areas
  // that need it.
  auto credential = ServiceAccountCredentialFactory::Create(target.key_json, target.admin_email,
                                                            scopes, std::move(factory));
  // Must come before TokenHttpClient() below: setting the time-out remakes the client and would
  // invalidate a reference taken earlier.
  credential->SetTimeout(std::chrono::seconds(timeout_seconds));
  AccessToken token;
  try {
    token = credential->RequestAccessToken(stop);
  } catch (const TokenResponseException& e) {
    // An "invalid_response" refusal leaves the token empty and so ends in the "did not grant"
    // error below; other refusals pass on unchanged.
    if (e.Error() != "invalid_response")
      throw;
  }
  if (token.access_token.empty())
    throw InvalidOperationException("Google did not grant the requested OAuth permissions.");
  // OAuth lets an endpoint leave the scope out when it granted what was asked, so a missing list
  // is not a failure.
  if (token.scope) {
    std::vector<std::string> granted;
    size_t pos = 0;
    // Splits at single spaces and skips empty pieces: "a  b" yields "a", an empty piece at
    // position 2 that is dropped, then "b".
    while (pos < token.scope->size()) {
      size_t end = token.scope->find(' ', pos);
      if (end == std::string::npos)
        end = token.scope->size();
      if (end > pos)
        granted.push_back(token.scope->substr(pos, end - pos));
      pos = end + 1;
    }
    // Each needed scope must appear word for word; additional granted scopes do not matter.
    for (const auto& s : scopes) {
      if (std::find(granted.begin(), granted.end(), s) == granted.end()) {
        throw InvalidOperationException(
            "Google did not grant all required read/write OAuth scopes.");
      }
    }
  }

  const auto& e = *GoogleEndpoints::Current();
  // The probes share the client of the token request, and with it the proxy factory and time-out.
  // The client belongs to the credential, which lives until this function returns.
  host::HttpClient& client = credential->TokenHttpClient();
  auto read = [&](const std::string& root, const std::string& path) {
    return ReadAsync(client, token.access_token, ApiRoot(root) + path, stop);
  };
  if (area == "Organizations") {
    // The answer is not looked at: a 2xx status is enough to show that organizational units can be
    // listed.
    read(e.directory_root,
         "/admin/directory/v1/customer/my_customer/"
         "orgunits?type=all&fields=organizationUnits(orgUnitId)");
    auto domain = read(e.directory_root, "/admin/directory/v1/customer/my_customer/domains/" +
                                             UrlEncode(target.domain) + "?fields=domainName");
    std::string name =
        domain.is_object() && domain.contains("domainName") && domain["domainName"].is_string()
            ? domain["domainName"].get<std::string>()
            : std::string();
    // Letter case is ignored. The empty test keeps an answer without a name from matching an empty
    // target domain.
    if (host::LowerAscii(name) != host::LowerAscii(target.domain) || name.empty()) {
      throw InvalidOperationException(
          "The credential does not authorize the current Workspace domain.");
    }
    return "Workspace domain and organizational unit list verified.";
  }
  if (area == "Users") {
    auto users =
        read(e.directory_root,
             "/admin/directory/v1/users?customer=my_customer&maxResults=1&fields=users(id)");
    // A successful status is not enough here: the answer has to hold at least one user.
    if (!users.is_object() || !users.contains("users") || !users["users"].is_array() ||
        users["users"].empty()) {
      throw InvalidOperationException("Google returned no users for this Workspace.");
    }
    return "User list access verified.";
  }
  if (area == "Gmail") {
    // An empty mailbox passes, as just the status counts; write access rests on the scope check
    // above.
    read(e.gmail_root, "/gmail/v1/users/me/messages?maxResults=1&fields=messages(id)");
    return "Read/write OAuth authorization and read access verified.";
  }
  if (area == "Drive") {
    read(e.drive_root, "/drive/v3/files?pageSize=1&fields=files(id)");
    // Listing files shows read access only, so the root folder's canAddChildren flag stands for
    // the right to write.
    RequireCapabilities(
        read(e.drive_root, "/drive/v3/files/root?fields=capabilities(canAddChildren)"), "My Drive",
        {"canAddChildren"});
    return "Read/write OAuth authorization, file listing, and root write access verified.";
  }
  if (area == "Contacts") {
    read(e.people_root, "/v1/people/me/connections?pageSize=1&personFields=names");
    return "Read/write OAuth authorization and read access verified.";
  }
  if (area == "Calendar") {
    read(e.calendar_root, "/calendar/v3/calendars/primary/events?maxResults=1&fields=items(id)");
    auto entry_json =
        read(e.calendar_root, "/calendar/v3/users/me/calendarList/primary?fields=accessRole");
    std::string role = entry_json.is_object() && entry_json.contains("accessRole") &&
                               entry_json["accessRole"].is_string()
                           ? entry_json["accessRole"].get<std::string>()
                           : std::string();
    // Other roles, such as "reader", do not allow writing, and a missing role has become an empty
    // string that is refused as well.
    if (role != "owner" && role != "writer") {
      throw InvalidOperationException("The administrator cannot write to the primary calendar.");
    }
    return "Read/write OAuth authorization, event listing, and primary calendar write access "
           "verified.";
  }
  if (area == "Tasks") {
    read(e.tasks_root, "/tasks/v1/users/@me/lists?maxResults=1&fields=items(id)");
    return "Read/write OAuth authorization and read access verified.";
  }
  // SharedDrives
  read(e.drive_root, "/drive/v3/drives?pageSize=1&fields=drives(id)");
  // Drives are checked one after another, and the first that fails ends the whole check.
  for (const auto& id : shared_drive_ids) {
    std::string escaped = UrlEncode(id);
    auto drive =
        read(e.drive_root,
             "/drive/v3/drives/" + escaped +
                 "?fields=name,capabilities(canListChildren,canDownload,canAddChildren,canEdit)");
    // Falls back to the id, so that the capability error still tells which drive it means.
    std::string name = drive.is_object() && drive.contains("name") && drive["name"].is_string()
                           ? drive["name"].get<std::string>()
                           : id;
    RequireCapabilities(drive, "Shared Drive " + name,
                        {"canListChildren", "canDownload", "canAddChildren", "canEdit"});
    // Tries a real listing in addition to the reported flags. The Drive API returns shared drive
    // items only when both of the "AllDrives" parameters are set.
    read(e.drive_root,
         "/drive/v3/files?corpora=drive&driveId=" + escaped +
             "&supportsAllDrives=true&includeItemsFromAllDrives=true&pageSize=1&fields=files(id)");
  }
  // Having no drives configured is a success, but the text says so, because no drive's
  // capabilities were tested.
  if (shared_drive_ids.empty()) {
    return "Read/write OAuth authorization and drive listing verified. No configured Shared Drives "
           "to check.";
  }
  return "Read/write OAuth authorization and access to " + std::to_string(shared_drive_ids.size()) +
         " configured Shared Drive(s) verified.";
}

}  // namespace google
