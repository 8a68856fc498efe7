// The Google addresses read from the settings file: defaults kept where the file is silent,
// roots completed with "/", the lists replaced as a whole, and malformed values refused by key.
#include "google/google_endpoints.h"

#include <gtest/gtest.h>

namespace google {
namespace {

GoogleEndpoints Read(const std::string& json) {
  return GoogleEndpoints::FromConfiguration(host::ConfigurationView::Parse(json, "test.json"));
}

std::vector<std::string> Roots(const GoogleEndpoints& e) {
  return {e.directory_root, e.drive_root, e.gmail_root,   e.calendar_root,
          e.people_root,    e.tasks_root, e.storage_root, e.batch_root};
}

TEST(GoogleEndpointsConfiguration, SilentFileKeepsGooglesAddresses) {
  GoogleEndpoints defaults;
  for (const char* json : {"{}", R"({"GoogleEndpoints": {}})"}) {
    GoogleEndpoints read = Read(json);
    EXPECT_EQ(Roots(read), Roots(defaults)) << json;
    EXPECT_EQ(read.token_uris, defaults.token_uris) << json;
    EXPECT_EQ(read.export_link_hosts, defaults.export_link_hosts) << json;
  }
}

TEST(GoogleEndpointsConfiguration, SettingsReplaceRootsAndLists) {
  GoogleEndpoints read = Read(R"({
    "googleendpoints": {
      "DriveRoot": "http://127.0.0.1:8080",
      "BatchRoot": "https://gateway.example.test/google/",
      "TokenUris": ["http://127.0.0.1:8080/token"],
      "ExportLinkHosts": ["docs.example.test"]
    }
  })");
  GoogleEndpoints defaults;
  EXPECT_EQ(read.drive_root, "http://127.0.0.1:8080/");
  EXPECT_EQ(read.batch_root, "https://gateway.example.test/google/");
  EXPECT_EQ(read.gmail_root, defaults.gmail_root);
  EXPECT_TRUE(read.IsAcceptedTokenUri("http://127.0.0.1:8080/token"));
  EXPECT_FALSE(read.IsAcceptedTokenUri("https://oauth2.googleapis.com/token"));
  EXPECT_TRUE(read.TrustsForToken("http://127.0.0.1:8080/drive/v3/files"));
  EXPECT_TRUE(read.TrustsForToken("https://docs.example.test/feeds/download"));
  EXPECT_FALSE(read.TrustsForToken("https://docs.google.com/feeds/download"));
  EXPECT_FALSE(read.TrustsForToken("http://docs.example.test/feeds/download"));
}

TEST(GoogleEndpointsConfiguration, MalformedValuesNameTheirKey) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"GoogleEndpoints": {"DriveRoot": "ftp://files.example.test/"}})",
       "Invalid Google API address 'ftp://files.example.test/' at 'GoogleEndpoints:DriveRoot'."},
      {R"({"GoogleEndpoints": {"GmailRoot": "https://user@gmail.example.test/"}})",
       "Invalid Google API address 'https://user@gmail.example.test/' at "
       "'GoogleEndpoints:GmailRoot'."},
      {R"({"GoogleEndpoints": {"TokenUris": ["https://oauth2.googleapis.com/token", "token"]}})",
       "Invalid token endpoint 'token' at 'GoogleEndpoints:TokenUris:1'."},
      {R"({"GoogleEndpoints": {"ExportLinkHosts": ["docs.example.test:8443"]}})",
       "Invalid export link host 'docs.example.test:8443' at 'GoogleEndpoints:ExportLinkHosts:0'."},
      {R"({"GoogleEndpoints": {"ExportLinkHosts": ["docs.example.test/x"]}})",
       "Invalid export link host 'docs.example.test/x' at 'GoogleEndpoints:ExportLinkHosts:0'."},
  };
  for (const auto& c : cases) {
    try {
      Read(c.json);
      ADD_FAILURE() << c.json << ": accepted";
    } catch (const host::ConfigurationException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace google
