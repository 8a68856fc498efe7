/*
 * Reduces web addresses to a comparable origin and uses that form to decide which URLs may carry
 * the access token. Configured roots, token endpoints and export hosts are validated through the
 * same reduction, where an empty origin stands for an address that cannot be used. A configured
 * set starts from the defaults and is returned only when no value was refused; it takes effect
 * once it is handed to SetCurrent. Snapshots handed out earlier stay alive and unchanged.
 */
#include "google/google_endpoints.h"
#include "host/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace google {
namespace {

std::mutex current_mutex;
// Guarded by current_mutex. The pointee is const and shared, so a reader may go on using its
// snapshot after the lock is released.
std::shared_ptr<const GoogleEndpoints> current = std::make_shared<GoogleEndpoints>();

}  // namespace

std::string OriginOf(std::string_view url) {
  std::string lower = host::LowerAscii(url);
  std::string scheme;
  if (lower.starts_with("https://")) {
    scheme = "https";
  } else if (lower.starts_with("http://")) {
    scheme = "http";
  } else {
    return {};
  }
  size_t start = scheme.size() + 3;
  size_t end = lower.find_first_of("/?#", start);
  std::string authority =
      lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos)
    return {};
  // A port is what follows the last ":" outside an IPv6 literal.
  size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  // In "[::1]" the last colon lies before the bracket, so the default port is added; in
  // "[::1]:8080" it lies behind it and starts a port.
  bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (has_port) {
    std::string port = authority.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), ::isdigit))
      return {};
  } else {
    authority += scheme == "https" ? ":443" : ":80";
  }
  return scheme + "://" + authority;
}

GoogleEndpoints GoogleEndpoints::AllAt(std::string base) {
  if (!base.ends_with('/'))
    base += '/';
  GoogleEndpoints e;
  e.directory_root = e.drive_root = e.gmail_root = e.calendar_root = e.people_root = e.tasks_root =
      e.storage_root = e.batch_root = base;
  return e;
}

bool GoogleEndpoints::TrustsForToken(std::string_view url) const {
  std::string origin = OriginOf(url);
  if (origin.empty())
    return false;
  // Only origins are compared, so a root's path plays no part. A root that is itself malformed
  // reduces to an empty origin, which cannot match because an empty origin was turned away above.
  for (const std::string* root : {&directory_root, &drive_root, &gmail_root, &calendar_root,
                                  &people_root, &tasks_root, &storage_root, &batch_root}) {
    if (OriginOf(*root) == origin)
      return true;
  }
  for (const auto& host : export_link_hosts) {
    if (origin == "https://" + host::LowerAscii(host) + ":443")
      return true;
  }
  return false;
}

bool GoogleEndpoints::IsAcceptedTokenUri(std::string_view uri) const {
  return std::find(token_uris.begin(), token_uris.end(), uri) != token_uris.end();
}

GoogleEndpoints GoogleEndpoints::FromConfiguration(const host::ConfigurationView& view,
                                                   const std::string& section) {
  GoogleEndpoints e;
  auto invalid = [](const std::string& path, const std::string& value, const char* what) {
    return host::ConfigurationException("Invalid " + std::string(what) + " '" + value + "' at '" +
                                        path + "'.");
  };
  auto address = [&](const std::string& path, const std::string& value) {
    if (OriginOf(value).empty())
      throw invalid(path, value, "Google API address");
    return value;
  };
  const std::pair<const char*, std::string*> roots[] = {
      {"DirectoryRoot", &e.directory_root}, {"DriveRoot", &e.drive_root},
      {"GmailRoot", &e.gmail_root},         {"CalendarRoot", &e.calendar_root},
      {"PeopleRoot", &e.people_root},       {"TasksRoot", &e.tasks_root},
      {"StorageRoot", &e.storage_root},     {"BatchRoot", &e.batch_root},
  };
  for (const auto& [key, root] : roots) {
    std::string path = section + ":" + key;
    if (auto value = view.Value(path)) {
      *root = address(path, *value);
      if (!root->ends_with('/'))
        *root += '/';
    }
  }
  auto list = [&](const char* key, std::vector<std::string>& target, auto check) {
    std::string path = section + ":" + key;
    if (!view.HasChildren(path))
      return;
    // A configured list replaces the defaults instead of adding to them. A child without a value
    // is checked as empty text, which both checks refuse.
    target.clear();
    for (const std::string& child : view.Children(path)) {
      std::string item = path + ":" + child;
      target.push_back(check(item, view.Value(item).value_or("")));
    }
  };
  list("TokenUris", e.token_uris, [&](const std::string& path, const std::string& value) {
    if (OriginOf(value).empty())
      throw invalid(path, value, "token endpoint");
    return value;
  });
  // Comparing the origin with the text put back together catches extras: "docs.google.com/x"
  // reduces to the bare host and "docs.google.com:443" does not get a second port, so neither
  // equals its expected form.
  list("ExportLinkHosts", e.export_link_hosts,
       [&](const std::string& path, const std::string& value) {
         // A bare host name: what an https origin carries between "://" and the port.
         if (value.empty() ||
             OriginOf("https://" + value + "/") != "https://" + host::LowerAscii(value) + ":443")
           throw invalid(path, value, "export link host");
         return value;
       });
  return e;
}

std::shared_ptr<const GoogleEndpoints> GoogleEndpoints::Current() {
  std::lock_guard lock(current_mutex);
  return current;
}

void GoogleEndpoints::SetCurrent(GoogleEndpoints endpoints) {
  // The copy is made before the lock is taken, which leaves just the pointer exchange inside it.
  auto next = std::make_shared<const GoogleEndpoints>(std::move(endpoints));
  std::lock_guard lock(current_mutex);
  current = std::move(next);
}

}  // namespace google
