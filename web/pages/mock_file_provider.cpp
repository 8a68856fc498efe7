/*
 * Serves the console's pages from a map filled once in the constructor, and user photos from disk.
 * Plain pages are copied from their resource, while composed ones are joined by GetHtmlFile from a
 * filled-in header, a body and a footer. MapUrlPath then only reads the map, or passes a photo
 * path to UserPhoto, which checks the domain against those the caller holds before it opens a
 * file.
 */
#include "web/pages/mock_file_provider.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "host/embedded_resources.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"
#include "web/pages/mime_types.h"
#include "web/pages/safe_path_part.h"
#include "web/pages/stock_resource.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// These go out exactly as stored; a missing resource gives an empty page.
constexpr std::array<std::string_view, 5> kPlainPages = {
    "favicon.ico", "login.html", "resetpassword.html", "licenses.html", "setup_wizard.html"};

// A page added here also needs an entry in kPageHeadings, without which its header is empty, and a
// resource named "body_" plus the page name.
constexpr std::array<std::string_view, 18> kComposedPages = {"overview.html",
                                                             "history_details.html",
                                                             "history_backup.html",
                                                             "history_restore.html",
                                                             "restorefrom_drives.html",
                                                             "restorefrom_users.html",
                                                             "restore_calendar.html",
                                                             "restore_contacts.html",
                                                             "restore_drive.html",
                                                             "restore_gmail.html",
                                                             "restore_task.html",
                                                             "restore_shareddrive.html",
                                                             "setting_domain_backup.html",
                                                             "setting_domain_drives.html",
                                                             "setting_domain_users.html",
                                                             "setting_system.html",
                                                             "setting_system_smtp.html",
                                                             "setting_system_throttling.html"};

struct PageHeading {
  std::string_view page;
  std::string_view title;
  std::string_view sub_menu;  // empty: no sub-menu entry is highlighted
};

// Searched by page name, so the order is free. A non-empty sub_menu has to equal an entry of
// kSubMenus exactly, or nothing is highlighted.
constexpr std::array<PageHeading, 18> kPageHeadings = {{
    {"overview.html", "Overview", ""},
    {"history_backup.html", "Backup History", "backup_history"},
    {"history_details.html", "Backup Details", "backup_history"},
    {"history_restore.html", "Restore History", "restore_history"},
    {"restorefrom_users.html", "Restore from Users", "workspace_users"},
    {"restorefrom_drives.html", "Shared drives", "shared_drives"},
    {"setting_domain_users.html", "Backup Settings", "backup_settings"},
    {"setting_domain_drives.html", "Backup Settings", "backup_settings"},
    {"setting_domain_backup.html", "Backup Settings", "backup_settings"},
    {"setting_system.html", "Account Settings", "system_settings"},
    {"setting_system_smtp.html", "Email Settings", "system_settings"},
    {"setting_system_throttling.html", "Network Throttling", "system_settings"},
    {"restore_contacts.html", "Restore Contacts", "workspace_users"},
    {"restore_calendar.html", "Restore Calendars", "workspace_users"},
    {"restore_drive.html", "Restore Files", "workspace_users"},
    {"restore_task.html", "Restore Tasks", "workspace_users"},
    {"restore_gmail.html", "Restore Emails", "workspace_users"},
    {"restore_shareddrive.html", "Restore Shared Drives", "shared_drives"},
}};

// Each name is compared with GetPrefix's result and also forms a placeholder, so "history" fills
// "active_history" and has to be spelled as in the header template.
constexpr std::array<std::string_view, 4> kMenuGroups = {"overview", "history", "restorefrom",
                                                         "setting"};
constexpr std::array<std::string_view, 6> kSubMenus = {"workspace_users", "shared_drives",
                                                       "backup_history",  "restore_history",
                                                       "backup_settings", "system_settings"};
constexpr std::array<std::string_view, 3> kOpenGroups = {"history", "restorefrom", "setting"};

constexpr std::string_view kHeaderTemplate = "comm_header.html";
constexpr std::string_view kFooter = "comm_footer.html";
constexpr std::string_view kDefaultPhoto = "/Static/images/noheader_16dp.png";
constexpr std::string_view kMissingBody = "<h1>File Not Found</h1>";

std::string BodyResource(std::string_view page) {
  return "body_" + std::string(page);
}

std::string HtmlEncoded(std::string_view text) {
  return host::RuvUtilities::ToHTMLFriendly(std::string(text));
}

// One pass over the template, so that a value can never be taken for a placeholder. Unknown
// placeholders stay as written.
std::string FillPlaceholders(std::string_view text,
                             const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  while (true) {
    size_t open = text.find("{{");
    // When there is no "{{", close becomes npos too, so the one test below covers a missing start
    // and a missing end: the rest is copied and the loop is over.
    size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out += text;
      return out;
    }
    auto value = values.find(text.substr(open + 2, close - open - 2));
    if (value == values.end()) {
      // Only the opening braces are passed over, not the whole unknown placeholder, so one nested
      // in it is still found: "{{a{{title}}" gives "{{a" and then the title.
      out += text.substr(0, open + 2);
      text.remove_prefix(open + 2);
      continue;
    }
    out += text.substr(0, open);
    out += value->second;
    text.remove_prefix(close + 2);
  }
}

// Folds ASCII letters alone, so the result does not depend on the locale; other bytes must match
// exactly.
bool SameDomainName(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i]))
      return false;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets a failure on bytes but not badbit on in, so it is returned as empty content
  // rather than as none.
  if (in.bad())
    return std::nullopt;
  return std::move(bytes).str();
}

}  // namespace

MockFileProvider::MockFileProvider() : MockFileProvider(&host::EmbeddedResources::Find) {}

// lookup_ has to be set before the body runs, since the warning and both loops read resources
// through it.
MockFileProvider::MockFileProvider(ResourceLookup lookup) : lookup_(std::move(lookup)) {
  WarnOfMissingResources();
  for (std::string_view page : kPlainPages) {
    std::string content(Resource(page).value_or(std::string_view()));
    pages_.emplace(page, PageFile{std::string(page), std::move(content), MimeTypeFor(page),
                                  std::chrono::system_clock::now()});
  }
  for (std::string_view page : kComposedPages) {
    std::string name(page);
    pages_.emplace(name, PageFile{name, GetHtmlFile(name), MimeTypeFor(name),
                                  std::chrono::system_clock::now()});
  }
}

std::optional<std::string_view> MockFileProvider::Resource(std::string_view path) const {
  std::optional<std::string> name = StockResource::ConvertPath(path);
  if (!name)
    return std::nullopt;
  return lookup_(*name);
}

// The list repeats what the constructor and UserPhoto ask for; a newly used resource must be added
// here too, or its absence goes unreported.
void MockFileProvider::WarnOfMissingResources() const {
  std::vector<std::string> wanted(kPlainPages.begin(), kPlainPages.end());
  wanted.emplace_back(kHeaderTemplate);
  wanted.emplace_back(kFooter);
  for (std::string_view page : kComposedPages)
    wanted.push_back(BodyResource(page));
  wanted.emplace_back(kDefaultPhoto);
  std::string missing;
  for (const std::string& path : wanted) {
    if (!Resource(path))
      missing += (missing.empty() ? "" : ", ") + path;
  }
  if (!missing.empty())
    host::GetLogger("WebServer")->warn("Page provider: embedded resources missing: {}", missing);
}

std::optional<PageFile> MockFileProvider::MapUrlPath(const std::string& decoded_path,
                                                     const PhotoAccess& access) const {
  if (decoded_path.empty() || decoded_path.front() != '/')
    return std::nullopt;
  std::string_view path = decoded_path;
  if (path == "/")
    path = "/login.html";
  path.remove_prefix(1);
  constexpr std::string_view kPhotoRoot = "userphoto/";
  if (path.substr(0, kPhotoRoot.size()) == kPhotoRoot) {
    // For "userphoto/a.example/jo" the rest is "a.example/jo", split at its first slash into the
    // domain "a.example" and the user "jo". Without that slash there is no user part and no photo.
    std::string_view rest = path.substr(kPhotoRoot.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      return std::nullopt;
    return UserPhoto(rest.substr(0, slash), rest.substr(slash + 1), access);
  }
  auto page = pages_.find(path);
  if (page == pages_.end())
    return std::nullopt;
  // Returns a copy, so the router can move the content out of it while the stored page stays
  // intact.
  return page->second;
}

// Looks for the domain among the caller's own, then for a stored file, then takes the default
// picture. A domain the caller does not hold gives none, not the default. An empty index_db_path
// is refused because it would make the folder relative to the working directory.
std::optional<PageFile> MockFileProvider::UserPhoto(std::string_view domain, std::string_view user,
                                                    const PhotoAccess& access) const {
  // A user part with a further "/" is a fourth part; IsSafePathPart refuses it.
  if (!IsSafePathPart(domain) || !IsSafePathPart(user) || access.index_db_path.empty())
    return std::nullopt;
  const std::string* held = nullptr;
  for (const std::string& candidate : access.domains) {
    if (SameDomainName(candidate, domain)) {
      held = &candidate;
      break;
    }
  }
  // The folder is named by the session's own domain text, never by the URL's.
  if (!held)
    return std::nullopt;
  const fs::path folder = fs::path(access.index_db_path) / *held / "photos";
  std::error_code error;
  // Links in the folder's own path are resolved as well, so the comparison with the photo's parent
  // still holds when the catalogue is reached through a link. A folder that does not exist is no
  // error here and leads to the default picture.
  const fs::path canonical_folder = fs::weakly_canonical(folder, error);
  if (error)
    return std::nullopt;
  for (std::string_view extension : {".jpg", ".png"}) {
    std::string name = std::string(user) + std::string(extension);
    fs::path photo = folder / name;
    // Follows links and reports a missing file through the status instead of throwing, so the loop
    // can go on to the .png.
    fs::file_status status = fs::status(photo, error);
    if (!fs::exists(status))
      continue;
    // A link may point anywhere: only what resolves into the domain's photo folder is served.
    fs::path resolved = fs::weakly_canonical(photo, error);
    // A .jpg that exists but fails this test ends the search; neither the .png nor the default
    // picture is tried.
    if (error || resolved.parent_path() != canonical_folder || !fs::is_regular_file(status))
      return std::nullopt;
    std::optional<std::string> bytes = ReadWholeFile(resolved);
    if (!bytes)
      return std::nullopt;
    return PageFile{name, std::move(*bytes), MimeTypeFor(name), std::chrono::system_clock::now()};
  }
  std::optional<std::string_view> picture = Resource(kDefaultPhoto);
  if (!picture)
    return std::nullopt;
  // The ".png" ending gives the default picture its image/png type.
  std::string name = std::string(user) + ".png";
  return PageFile{name, std::string(*picture), MimeTypeFor(name), std::chrono::system_clock::now()};
}

// A missing header or footer resource leaves that part empty, while a missing body is replaced by
// a visible "File Not Found" heading.
std::string MockFileProvider::GetHtmlFile(const std::string& page) const {
  std::string html = GetCommHeader(page, "");
  html += Resource(BodyResource(page)).value_or(kMissingBody);
  html += Resource(kFooter).value_or(std::string_view());
  return html;
}

std::string MockFileProvider::GetCommHeader(const std::string& page,
                                            const std::string& sub_title) const {
  const PageHeading* heading = nullptr;
  for (const PageHeading& entry : kPageHeadings) {
    if (entry.page == page) {
      heading = &entry;
      break;
    }
  }
  if (!heading)
    return {};
  const std::string group = GetPrefix(page);
  // Every menu placeholder gets a value, empty when not highlighted, since FillPlaceholders would
  // leave an absent one visible in the page. For "history_backup.html" the group is "history", so
  // active_history and active_backup_history become "active" and open_history becomes "open".
  std::map<std::string, std::string, std::less<>> values;
  for (std::string_view menu : kMenuGroups)
    values["active_" + std::string(menu)] = menu == group ? "active" : "";
  for (std::string_view entry : kSubMenus)
    values["active_" + std::string(entry)] = entry == heading->sub_menu ? "active" : "";
  for (std::string_view open : kOpenGroups)
    values["open_" + std::string(open)] = open == group ? "open" : "";
  // FillPlaceholders inserts values as they are, so both texts have to be HTML-encoded here.
  values["title"] = HtmlEncoded(heading->title);
  values["subTitle"] = HtmlEncoded(sub_title.empty() ? heading->title : sub_title);

  std::string_view text =
      StockResource::DecodeText(Resource(kHeaderTemplate).value_or(std::string_view()));
  return FillPlaceholders(text, values);
}

// Cuts at the first underscore, so "setting_domain_users.html" gives "setting".
// "restore_drive.html" gives "restore", which is turned into "restorefrom", the group that
// "restorefrom_users.html" yields by itself.
std::string MockFileProvider::GetPrefix(const std::string& page) {
  std::string prefix;
  size_t underscore = page.find('_');
  if (underscore != std::string::npos) {
    prefix = page.substr(0, underscore);
  } else {
    constexpr std::string_view kHtml = ".html";
    prefix = page;
    if (prefix.ends_with(kHtml))
      prefix.resize(prefix.size() - kHtml.size());
  }
  return prefix == "restore" ? "restorefrom" : prefix;
}

}  // namespace web
