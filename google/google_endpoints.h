#pragma once
// Where the Google APIs live: the root address of each API (Google's own by default), the
// batch root, the token endpoints a key file may name, and the hosts of export links. One
// process-wide copy set from configuration; readers take a snapshot, so a change applies to
// services and credentials made afterwards.
//
// The access token goes only to these origins (TrustsForToken), never to whatever host an
// answer or a key file names.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/configuration_view.h"

namespace google {

struct GoogleEndpoints {
  // Roots end with "/"; the API's own path follows ("drive/v3/...").
  std::string directory_root = "https://admin.googleapis.com/";
  std::string drive_root = "https://www.googleapis.com/";
  std::string gmail_root = "https://gmail.googleapis.com/";
  std::string calendar_root = "https://www.googleapis.com/";
  std::string people_root = "https://people.googleapis.com/";
  std::string tasks_root = "https://tasks.googleapis.com/";
  std::string storage_root = "https://storage.googleapis.com/";
  // Batch endpoints: batch_root + "batch/<api>/<version>".
  std::string batch_root = "https://www.googleapis.com/";
  // The token endpoints a service-account key file may name, compared exactly.
  std::vector<std::string> token_uris = {"https://oauth2.googleapis.com/token",
                                         "https://accounts.google.com/o/oauth2/token"};
  // Hosts of Drive export links that also get the token (HTTPS only).
  std::vector<std::string> export_link_hosts = {"docs.google.com"};

  // Every root set to one base address (a test server, a private gateway); "/" is appended
  // when missing. The token URIs and export hosts stay as they are.
  static GoogleEndpoints AllAt(std::string base);

  // Whether a request to the URL may carry the access token: its scheme, host and port equal
  // those of one of the roots, or it is HTTPS to one of the export-link hosts.
  bool TrustsForToken(std::string_view url) const;
  bool IsAcceptedTokenUri(std::string_view uri) const;

  // From the settings section (kConfigurationSection by default): "DirectoryRoot",
  // "DriveRoot", "GmailRoot", "CalendarRoot", "PeopleRoot", "TasksRoot", "StorageRoot",
  // "BatchRoot" (absolute http(s) addresses; "/" appended when missing), and the lists
  // "TokenUris" and "ExportLinkHosts", which replace the defaults when present. What is absent
  // keeps Google's value. A malformed value throws host::ConfigurationException naming its key.
  static constexpr const char* kConfigurationSection = "GoogleEndpoints";
  static GoogleEndpoints FromConfiguration(const host::ConfigurationView& view,
                                           const std::string& section = kConfigurationSection);

  static std::shared_ptr<const GoogleEndpoints> Current();
  static void SetCurrent(GoogleEndpoints endpoints);
};

// The "scheme://host:port" of an absolute http(s) URL, lower-cased, with the scheme's default
// port made explicit; empty when the URL is not absolute http(s) or carries user information.
std::string OriginOf(std::string_view url);

}  // namespace google
