// The JSON form of the settings records: what a save writes, member by member, and how the
// provider options a browser posts are read back.
#include "host/configuration_json_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace host {
namespace {

using nlohmann::ordered_json;

// Each row is one posted text. A row with a check must parse and satisfy it; a row whose check is
// the empty {} must be refused with std::invalid_argument. Refusal is for the whole text: one
// member of the wrong type or out of range yields no options at all, while an unknown member is
// passed over.
TEST(ConfigurationJsonReadTest, ProviderOptionsFromPostedJson) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const AmazonProviderOptions&)> check;  // empty: refused
  };
  for (const Case& c : {
           Case{"names in lower case", R"({"bucket": "b", "accesskey": "k"})",
                [](const AmazonProviderOptions& a) {
                  EXPECT_EQ(a.Bucket, "b");
                  EXPECT_EQ(a.AccessKey, "k");
                  // Neither this flag nor the threshold is in the posted text, so both show the
                  // values a new record starts with. A partial post leaves the members it omits at
                  // their defaults.
                  EXPECT_TRUE(a.ForcePathStyle);
                  EXPECT_EQ(a.ChunkedUploadThreshold, 100000000);
                }},
           Case{"proxy is never read", R"({"Proxy": "http://p:1", "Timeout": 5})",
                [](const AmazonProviderOptions& a) {
                  // The posted proxy is dropped without an error, and the Timeout that follows it
                  // is still read, so skipping a member must not end the read.
                  EXPECT_EQ(a.Proxy, "");
                  EXPECT_EQ(a.Timeout, 5);
                }},
           Case{"unknown members skipped", R"({"Colour": [1, {"x": 2}], "Timeout": -5})",
                [](const AmazonProviderOptions& a) { EXPECT_EQ(a.Timeout, -5); }},
           Case{"64-bit threshold", R"({"ChunkedUploadThreshold": 9000000000})",
                [](const AmazonProviderOptions& a) {
                  // 9000000000 is above 4294967296 (2^32), so the value survives only if the whole
                  // path from text to field is 64 bits wide.
                  EXPECT_EQ(a.ChunkedUploadThreshold, 9000000000);
                }},
           Case{"timeout as a string", R"({"Timeout": "30"})", {}},
           Case{"timeout as a fraction", R"({"Timeout": 30.5})", {}},
           Case{"timeout beyond 32 bits", R"({"Timeout": 4294967297})", {}},
           Case{"timeout below 32 bits", R"({"Timeout": -2147483649})", {}},
           Case{"threshold beyond 64 bits",
                R"({"ChunkedUploadThreshold": 18446744073709551615})",
                {}},
           Case{"flag as a string", R"({"ForcePathStyle": "true"})", {}},
           Case{"comment", "{/* c */ \"Bucket\": \"b\"}", {}},
           Case{"trailing comma", R"({"Bucket": "b",})", {}},
           Case{"not an object", R"(["Bucket"])", {}},
       }) {
    // An empty std::function converts to false. The test has to come before the call below, since
    // calling an empty one throws std::bad_function_call.
    if (!c.check) {
      // The numeric rows sit just outside the type, where a silent narrowing would give a
      // plausible value: 4294967297 is 2^32 + 1 and would wrap to 1, and 18446744073709551615 is
      // 2^64 - 1 and would wrap to -1. Both must be refused instead.
      EXPECT_THROW(ConfigurationJsonContext::ReadAmazonProviderOptions(c.json),
                   std::invalid_argument)
          << c.name;
      continue;
    }
    // The checks are lambdas that don't know their row, so the trace adds the case name to a
    // failure inside them.
    SCOPED_TRACE(c.name);
    c.check(ConfigurationJsonContext::ReadAmazonProviderOptions(c.json));
  }
}

// The proxy is spelled in lower case for Azure and in capitals for Google. Names match in any
// case, so the rule that drops it has to hold for each spelling too.
TEST(ConfigurationJsonReadTest, OtherProvidersLeaveTheirProxyAbsent) {
  EXPECT_EQ(ConfigurationJsonContext::ReadAzureProviderOptions(
                R"({"proxy": "http://p:1", "connectionstring": "c"})")
                .Proxy,
            "");
  GoogleProviderOptions g = ConfigurationJsonContext::ReadGoogleProviderOptions(
      R"({"PROXY": "http://p:1", "Bucket": "b", "UseUniformBucketLevelAccess": true})");
  EXPECT_EQ(g.Proxy, "");
  EXPECT_EQ(g.Bucket, "b");
  EXPECT_TRUE(g.UseUniformBucketLevelAccess);
  EXPECT_EQ(ConfigurationJsonContext::ReadLocalProviderOptions(R"({"basepath": "/d"})").BasePath,
            "/d");
  SMBProviderOptions m =
      ConfigurationJsonContext::ReadSMBProviderOptions(R"({"Node": "n", "User": "u"})");
  EXPECT_EQ(m.Node, "n");
  EXPECT_EQ(m.User, "u");
  // A member missing from the text reads back as an empty string here, not as an error.
  EXPECT_EQ(m.Password, "");
}

// A setting may hold bytes that are not UTF-8. The writer must still produce parsable JSON,
// putting U+FFFD in place of the broken bytes and keeping every valid character around them.
TEST(ConfigurationJsonWriteTest, BrokenUtf8CostsOnlyItsOwnBytes) {
  struct Case {
    std::string text;
    std::string read_back;
  };
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  // The number of replacements follows how far a sequence was valid. C3 before "(" gives one and
  // keeps the "(". ED A0 80 (a surrogate) and F4 90 80 80 (above U+10FFFF) already fail at their
  // second byte, so each byte gets its own. The cut-off E2 82 is a valid start and gives one for
  // two bytes. The last row is valid and must pass unchanged.
  for (const Case& c : {
           Case{"pass\xF6rd12", "pass" + bad + "rd12"},
           Case{"\xE9t\xE9", bad + "t" + bad},
           Case{"x\xC3(y", "x" + bad + "(y"},
           Case{"\xC0\xAF/", bad + bad + "/"},
           Case{"\xED\xA0\x80z", bad + bad + bad + "z"},
           Case{"\xF4\x90\x80\x80!", bad + bad + bad + bad + "!"},
           Case{"ab\xE2\x82", "ab" + bad},
           Case{"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
       }) {
    AppConfigs settings;
    settings.SmtpHost = c.text;
    // With exceptions turned off, a parse failure returns a discarded value, so the assertion
    // below can name the text that caused it.
    auto json =
        ordered_json::parse(ConfigurationJsonContext::ToTree(settings).Write(), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << c.text;
    EXPECT_EQ(json["SmtpHost"], c.read_back) << c.text;
  }
}

// Gives the names in the order they were written, because ordered_json keeps insertion order. The
// default json type would sort them and hide a change of order.
std::vector<std::string> MemberNames(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items())
    names.push_back(name);
  return names;
}

TEST(ConfigurationJsonWriteTest, NewAppConfigsLeavesOutOnlyAbsentTexts) {
  auto json = ordered_json::parse(ConfigurationJsonContext::ToTree(AppConfigs()).Write());
  EXPECT_EQ(MemberNames(json),
            (std::vector<std::string>{
                "IsInit", "AllowRemote", "Port", "SSL", "MaxRequestsPerSecond", "PageSize",
                "NetworkTimeout", "BackupInterval", "BackupThreads", "IsBackupAcknowledgeAbuse",
                "Throttling", "LimitSpeed", "LimitSpeedRate", "LimitSpeedWorkTimeRate",
                "EmailDeliveryMethod", "EmailLevel", "SmtpSSLEnabled", "SmtpPort"}));
  // This enum is written by name, whereas the storage method in a later test is written as a
  // number.
  EXPECT_EQ(json["EmailDeliveryMethod"], "Api");
  EXPECT_EQ(json["Port"], 0);
  EXPECT_EQ(json["LimitSpeed"], false);
  EXPECT_EQ(json["NetworkTimeout"], 120);

  // Fills the nine members that a new record lacks: seven texts and two lists. Added to the 18
  // names above, that makes the 27 expected below.
  AppConfigs full;
  full.CertFile = full.CertPwd = full.Proxy = full.EmailTo = full.SmtpHost = full.SmtpUsername =
      full.SmtpPassword = "";
  // An empty list counts as present and is written as [], just as an empty text is written as "".
  full.LimitSpeedWordTimeRange = std::vector<int32_t>{};
  full.LimitSpeedInDays = std::vector<int32_t>{3};
  json = ordered_json::parse(ConfigurationJsonContext::ToTree(full).Write());
  EXPECT_EQ(json.size(), 27u) << "an empty text is written, only an absent one is left out";
  // Index 4 comes right after SSL: a member that was absent appears at its own place in the order,
  // not at the end.
  EXPECT_EQ(MemberNames(json)[4], "CertFile");
  EXPECT_EQ(json["LimitSpeedWordTimeRange"], ordered_json::array());
  EXPECT_EQ(json["LimitSpeedInDays"], ordered_json::array({3}));
}

// Compares the raw text, since parsing it again would turn 0.10 into a floating-point 0.1 and lose
// the digit under test. The comparison also fixes the two-space indent and the absence of a final
// newline.
TEST(ConfigurationJsonWriteTest, ThrottlingNumbersKeepTheirDigits) {
  ThrottlingSettings t;
  t.WorkHoursMbps = *ExactDecimal::Parse("12.5");
  t.NonWorkHoursMbps = *ExactDecimal::Parse("0.10");
  EXPECT_EQ(ConfigurationJsonContext::ToTree(t).Write(),
            "{\n"
            "  \"WorkHoursEnabled\": false,\n"
            "  \"WorkHoursMbps\": 12.5,\n"
            "  \"NonWorkHoursEnabled\": false,\n"
            "  \"NonWorkHoursMbps\": 0.10,\n"
            "  \"WorkDays\": [\n"
            "    1,\n"
            "    2,\n"
            "    3,\n"
            "    4,\n"
            "    5\n"
            "  ],\n"
            "  \"WorkStartMinutes\": 540,\n"
            "  \"WorkEndMinutes\": 1020\n"
            "}");
  // Clearing the optional list removes the member altogether, name included.
  t.WorkDays.reset();
  EXPECT_EQ(ConfigurationJsonContext::ToTree(t).Write().find("WorkDays"), std::string::npos);
}

TEST(ConfigurationJsonWriteTest, StorageLeavesOutTemporaryFolderAndProviderProxies) {
  StorageOptions s;
  s.IndexDBPath = "/var/lib/rarozurid/index";
  s.Method = StorageMethod::GoogleCloud;
  s.TempFilePath = "/var/lib/rarozurid/index/temp";
  // emplace() creates the nested options and returns a reference to them, so the proxy is set on a
  // section that will be written.
  s.AWSStorageOption.emplace().Proxy = "http://aws-proxy:1";
  s.AzureStorageOption.emplace().Proxy = "http://azure-proxy:1";
  s.GoogleStorageOption.emplace().Proxy = "http://google-proxy:1";
  s.GoogleStorageOption->Bucket = "b";
  s.LocalStorageOption.emplace().BasePath = "/data";
  std::string text = ConfigurationJsonContext::ToTree(s).Write();
  EXPECT_EQ(text.find("TempFilePath"), std::string::npos);
  // Searches the whole text, so a proxy name in any nested section is caught; the next search
  // looks for the values, in case one were written under another name.
  EXPECT_EQ(text.find("Proxy"), std::string::npos);
  EXPECT_EQ(text.find("proxy:1"), std::string::npos);
  auto json = ordered_json::parse(text);
  EXPECT_EQ(MemberNames(json),
            (std::vector<std::string>{"IndexDBPath", "Method", "MaxStorageSize",
                                      "IsAutoRestoreDBFromStore", "Retries", "WorkThreads",
                                      "IsCompress", "AWSStorageOption", "AzureStorageOption",
                                      "GoogleStorageOption", "LocalStorageOption"}));
  EXPECT_EQ(json["Method"], 40);
  // No bucket or key was set for this provider, and those names are missing here: absent texts are
  // left out of nested sections as well.
  EXPECT_EQ(MemberNames(json["AWSStorageOption"]),
            (std::vector<std::string>{"ServerSideEncryptionMethod", "ProfileName", "ForcePathStyle",
                                      "DisableChunkedUploads", "DisableObjectAcl",
                                      "ChunkedUploadThreshold", "Timeout"}));
  EXPECT_EQ(json["GoogleStorageOption"],
            ordered_json::parse(R"({"Bucket": "b", "UseUniformBucketLevelAccess": false})"));

  // Both sections are written even when nothing in them has been set.
  ApplicationSettingsDocument document;
  EXPECT_EQ(MemberNames(ordered_json::parse(ConfigurationJsonContext::ToTree(document).Write())),
            (std::vector<std::string>{"Setting", "Storage"}));
}

}  // namespace
}  // namespace host
