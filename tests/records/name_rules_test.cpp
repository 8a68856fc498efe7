// The two name rules and the registry: what the stored forms are called, which parsed views never
// reach them, and which types the registry covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>
#include <vector>

#include "records/calendar_event.h"
#include "records/contact_person.h"
#include "records/drive_file.h"
#include "records/gmail_message.h"
#include "records/google_backup_json_context.h"
#include "records/google_task.h"
#include "records/json_error.h"
#include "records/json_type_infos.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Write;

std::vector<std::string> JsonNames(const JsonTypeInfo& info) {
  std::vector<std::string> names;
  for (const auto& property : info.Properties())
    names.push_back(property->JsonName());
  return names;
}

std::vector<std::string> ModelNames(const JsonTypeInfo& info) {
  std::vector<std::string> names;
  for (const auto& property : info.Properties())
    names.push_back(property->Name());
  return names;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(NameRulesTest, NoStoredFormHasARawUnderscoreOrParsedViewName) {
  int records_seen = 0;
  for (std::type_index type : GoogleBackupJsonContext::CoveredTypes()) {
    const JsonTypeInfo& info = GoogleBackupJson::Options().GetTypeInfo(type);
    if (info.Kind() != JsonTypeKind::Record)
      continue;
    ++records_seen;
    std::set<std::string> lower;
    for (const std::string& name : JsonNames(info)) {
      EXPECT_FALSE(EndsWith(name, "__") || EndsWith(name, "DateTimeOffset") ||
                   (EndsWith(name, "Raw") && name.size() > 3))
          << info.TypeName() << "." << name;
      std::string folded = name;
      std::transform(folded.begin(), folded.end(), folded.begin(), ::tolower);
      EXPECT_TRUE(lower.insert(folded).second) << info.TypeName() << "." << name;
    }
  }
  EXPECT_EQ(records_seen, 99);
}

TEST(NameRulesTest, RenamesAndRemovalsOfTheCoveredRecords) {
  struct Case {
    std::type_index type;
    std::string model;
    std::string json;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {typeid(ExtendedPropertiesData), "Private__", "private", {}},
      {typeid(ContentRestriction), "ReadOnly__", "readOnly", {}},
      {typeid(CoverPhoto), "Default__", "default", {}},
      {typeid(Photo), "Default__", "default", {}},
      {typeid(CalendarEvent), "CreatedRaw", "created", {"Created", "CreatedDateTimeOffset"}},
      {typeid(CalendarEvent), "UpdatedRaw", "updated", {"Updated", "UpdatedDateTimeOffset"}},
      {typeid(EventDateTime), "DateTimeRaw", "dateTime", {"DateTime", "DateTimeDateTimeOffset"}},
      {typeid(ContentRestriction),
       "RestrictionTimeRaw",
       "restrictionTime",
       {"RestrictionTime", "RestrictionTimeDateTimeOffset"}},
      {typeid(DriveFile),
       "CreatedTimeRaw",
       "createdTime",
       {"CreatedTime", "CreatedTimeDateTimeOffset"}},
      {typeid(DriveFile),
       "ModifiedByMeTimeRaw",
       "modifiedByMeTime",
       {"ModifiedByMeTime", "ModifiedByMeTimeDateTimeOffset"}},
      {typeid(DriveFile),
       "ModifiedTimeRaw",
       "modifiedTime",
       {"ModifiedTime", "ModifiedTimeDateTimeOffset"}},
      {typeid(DriveFile),
       "SharedWithMeTimeRaw",
       "sharedWithMeTime",
       {"SharedWithMeTime", "SharedWithMeTimeDateTimeOffset"}},
      {typeid(DriveFile),
       "TrashedTimeRaw",
       "trashedTime",
       {"TrashedTime", "TrashedTimeDateTimeOffset"}},
      {typeid(DriveFile),
       "ViewedByMeTimeRaw",
       "viewedByMeTime",
       {"ViewedByMeTime", "ViewedByMeTimeDateTimeOffset"}},
      {typeid(Permission),
       "ExpirationTimeRaw",
       "expirationTime",
       {"ExpirationTime", "ExpirationTimeDateTimeOffset"}},
      {typeid(Source), "UpdateTimeRaw", "updateTime", {"UpdateTime", "UpdateTimeDateTimeOffset"}},
      {typeid(GmailMessage), "Raw", "raw", {}},
      {typeid(CalendarEvent), "ETag", "eTag", {}},
      {typeid(CalendarEvent), "ICalUID", "iCalUID", {}},
  };
  for (const Case& c : cases) {
    const JsonTypeInfo& stored = GoogleBackupJson::Options().GetTypeInfo(c.type);
    const JsonTypeInfo* plain = GoogleBackupJsonContext::GetTypeInfo(c.type);
    ASSERT_NE(plain, nullptr);
    const auto stored_models = ModelNames(stored);
    const auto found = std::find(stored_models.begin(), stored_models.end(), c.model);
    ASSERT_NE(found, stored_models.end()) << stored.TypeName() << "." << c.model;
    EXPECT_EQ(stored.Properties()[found - stored_models.begin()]->JsonName(), c.json);
    for (const std::string& sibling : c.removed) {
      EXPECT_EQ(std::count(stored_models.begin(), stored_models.end(), sibling), 0) << sibling;
      const auto plain_models = ModelNames(*plain);
      EXPECT_EQ(std::count(plain_models.begin(), plain_models.end(), sibling), 1) << sibling;
    }
  }
}

TEST(NameRulesTest, MemberCountsBeforeAndAfterTheRules) {
  struct Case {
    std::type_index type;
    std::size_t before;
    std::size_t after;
  };
  for (const Case& c : {Case{typeid(DriveFile), 78, 66}, Case{typeid(CalendarEvent), 48, 44},
                        Case{typeid(EventDateTime), 6, 4}, Case{typeid(ContentRestriction), 10, 8},
                        Case{typeid(Permission), 19, 17}, Case{typeid(Source), 7, 5},
                        Case{typeid(ContactPerson), 38, 38}, Case{typeid(CapabilitiesData), 46, 46},
                        Case{typeid(GmailMessage), 11, 11}, Case{typeid(GoogleTask), 17, 17}}) {
    EXPECT_EQ(GoogleBackupJsonContext::GetTypeInfo(c.type)->Properties().size(), c.before);
    EXPECT_EQ(GoogleBackupJson::Options().GetTypeInfo(c.type).Properties().size(), c.after);
  }
}

// A record made up to probe the edges of the rules.
struct Probe {
  std::optional<std::string> Raw;
  std::optional<std::string> Lowraw;
  std::optional<std::string> Xraw;
  std::optional<std::string> FooRaw__;
  std::optional<std::string> Foo;
  std::optional<std::string> FooDateTimeOffset;
  std::optional<std::string> FooDateTime;
  std::optional<std::string> FOO;
  std::optional<std::string> Under__;
};

TEST(NameRulesTest, RuleEdgesOnAMadeUpRecord) {
  RecordTypeInfo info(typeid(Probe), "Probe",
                      GoogleBackupJsonContext::GeneratedSerializerOptions());
  RecordBuilder<Probe> b(info);
  b.Add<&Probe::Raw>("Raw");
  b.Add<&Probe::Lowraw>("Lowraw");
  b.Add<&Probe::Xraw>("Xraw");
  b.Add<&Probe::FooRaw__>("FooRaw__");
  b.Add<&Probe::Foo>("Foo");
  b.Add<&Probe::FooDateTimeOffset>("FooDateTimeOffset");
  b.Add<&Probe::FooDateTime>("FooDateTime");
  b.Add<&Probe::FOO>("FOO");
  b.Add<&Probe::Under__>("__");
  GoogleBackupJson::ModifyGoogleModelMetadata(info);
  // "Raw" camel-cases to "raw", too short and of the wrong case for rule 2, like "lowraw" and
  // "xraw"; "fooRaw__" loses its underscores first and then replaces every member named exactly
  // "foo" ("Foo", and "FOO" by camel case) or "fooDateTimeOffset", but not "fooDateTime"; "__"
  // becomes the empty name.
  EXPECT_EQ(JsonNames(info),
            (std::vector<std::string>{"raw", "lowraw", "xraw", "foo", "fooDateTime", ""}));
}

TEST(NameRulesTest, WithoutTheRulesTheParsedViewsWouldBeWrittenAndReformatted) {
  DriveFile file;
  file.CreatedTimeRaw = "2024-05-30T09:12:44.512345+02:00";
  const JsonTypeInfo& plain = *GoogleBackupJsonContext::GetTypeInfo(typeid(DriveFile));
  EXPECT_EQ(JsonSerializer::Serialize(file, plain),
            R"({"createdTimeRaw":"2024-05-30T09:12:44.512345\u002B02:00",)"
            R"("createdTimeDateTimeOffset":"2024-05-30T09:12:44.512\u002B02:00",)"
            R"("createdTime":"2024-05-30T07:12:44.512Z"})");
  EXPECT_EQ(Write(file), R"({"createdTime":"2024-05-30T09:12:44.512345\u002B02:00"})");
}

struct GmailLabel {
  std::optional<std::string> Name;
};

TEST(RegistryTest, TypesOutsideTheRegistryAreNotSupported) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      GoogleBackupJson::GetTypeInfo<GmailLabel>();
      FAIL() << "a Gmail label has no stored form";
    } catch (const NotSupportedError& error) {
      EXPECT_NE(std::string(error.what()).find("GmailLabel"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(GoogleBackupJsonContext::GetTypeInfo(typeid(GmailLabel)), nullptr);
  EXPECT_THROW(GoogleBackupJson::GetTypeInfo<std::vector<int>>(), NotSupportedError);
}

TEST(RegistryTest, DescriptionsAreMadeOnceAndSharedAcrossThreads) {
  EXPECT_EQ(&GoogleBackupJson::GetTypeInfo<DriveFile>(), &GoogleBackupJson::DriveFile());
  EXPECT_EQ(&GoogleBackupJson::GetTypeInfo<CalendarEvent>(),
            &GoogleBackupJson::GetTypeInfo<CalendarEvent>());

  const auto options = GoogleBackupJson::CreateSerializerOptions();
  std::vector<const JsonTypeInfo*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      const JsonTypeInfo& info = options->GetTypeInfo(typeid(ContactPerson));
      // Nested descriptions are resolved while writing, from several threads at once too.
      ContactPerson person;
      Name name;
      name.DisplayName = "n";
      person.Names = std::vector<Name>{name};
      JsonSerializer::Serialize(person, info);
      seen[i] = &info;
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (const JsonTypeInfo* info : seen)
    EXPECT_EQ(info, seen.front());
  EXPECT_NE(seen.front(), &GoogleBackupJson::GetTypeInfo<ContactPerson>());
}

TEST(RegistryTest, ADescriptionWritesOnlyItsOwnType) {
  EXPECT_THROW(JsonSerializer::Serialize(GoogleTask{}, GoogleBackupJson::DriveFile()),
               std::invalid_argument);
}

}  // namespace
