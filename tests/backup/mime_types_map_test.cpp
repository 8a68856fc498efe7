// MimeTypesMap: the export types of Google items, the reverse lookup of the extension table with
// its first-match and last-assignment rules, download names, and the one-time build of the table
// when several threads need it first.
#include "backup/mime_types_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/mime_types_map_table.h"

namespace backup {
namespace {

using OptText = std::optional<std::string>;

// Serves as an input type and, in the reassignment test, as the type that the docx row must end up
// with.
constexpr const char* kGoogleDocType = "application/vnd.google-apps.document";

// Walks the table from front to back, so the result has the order of the rows. The type is
// compared exactly, case included, and a type that no row carries gives an empty list.
std::vector<std::string> MimeTestExtensionsOf(const std::string& mime_type) {
  std::vector<std::string> extensions;
  for (const MimeExtension& row : MimeExtensionTable()) {
    if (row.MimeType == mime_type)
      extensions.emplace_back(row.Extension);
  }
  return extensions;
}

// Gives the index of the first row with this exact spelling, or -1 when there is none. Callers
// that index with the result have to rule out -1 first.
ptrdiff_t MimeTestPlaceOf(std::string_view extension) {
  const std::vector<MimeExtension>& table = MimeExtensionTable();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const MimeExtension& row) { return row.Extension == extension; });
  return it == table.end() ? -1 : it - table.begin();
}

// A type with no export form comes back unchanged, as form and folder do. The match is
// case-sensitive, so the capitalised document type also passes through. Empty and null stay
// distinct: "" gives "" and null gives null.
TEST(MimeTypesMapTest, FixMineType) {
  struct Case {
    OptText type;
    OptText expected;
  };
  const std::vector<Case> cases = {
      {kGoogleDocType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"application/vnd.google-apps.spreadsheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"application/vnd.google-apps.drawing", "application/pdf"},
      {"application/vnd.google-apps.jam", "application/pdf"},
      {"application/vnd.google-apps.site", "text/plain"},
      {"application/vnd.google-apps.script", "application/vnd.google-apps.script+json"},
      {"application/vnd.google-apps.form", "application/vnd.google-apps.form"},
      {"application/vnd.google-apps.folder", "application/vnd.google-apps.folder"},
      {"Application/Vnd.Google-Apps.Document", "Application/Vnd.Google-Apps.Document"},
      {"image/png", "image/png"},
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A null type has no text to print, so the failure message substitutes a marker for it.
    EXPECT_EQ(MimeTypesMap::FixMineType(c.type), c.expected) << c.type.value_or("<null>");
  }
}

// The result is a plain string, so null, empty and unknown types all share the answer "". A known
// type can give "" too: application/pdf was assigned pdf, but that row now carries the drawing
// type, which leaves no row for the reverse lookup to find.
TEST(MimeTypesMapTest, GetExtNameFromMimeType) {
  struct Case {
    OptText type;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The fixed answers; a site exports as text/plain yet is named .html.
      {kGoogleDocType, "docx"},
      {"application/vnd.google-apps.spreadsheet", "xlsx"},
      {"application/vnd.google-apps.presentation", "pptx"},
      {"application/vnd.google-apps.drawing", "pdf"},
      {"application/vnd.google-apps.jam", "pdf"},
      {"application/vnd.google-apps.form", "zip"},
      {"application/vnd.google-apps.site", "html"},
      // Google types answered by the table.
      {"application/vnd.google-apps.script", ""},
      {"application/vnd.google-apps.script+json", "json"},
      {"application/vnd.google-apps.folder", "zip.folder"},
      // Types whose only extensions were reassigned to another type.
      {"application/pdf", ""},
      {"application/json", ""},
      {"application/vnd.oasis.opendocument.text", ""},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ""},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ""},
      {"application/x-vnd.oasis.opendocument.text", "odt"},
      // The first extension of a type in enumeration order wins.
      {"text/html", "htm"},
      {"image/jpeg", "jpeg"},
      {"audio/mpeg", "mpga"},
      {"application/octet-stream", "bin"},
      {"text/plain", "txt"},
      {"application/msword", "doc"},
      {"video/mpeg", "mpeg"},
      {"x-conference/x-cooltalk", "ice"},
      // Exact comparison; unknown and null types.
      {"IMAGE/JPEG", ""},
      {"image/jpeg ", ""},
      {"application/x-unknown", ""},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MimeTypesMap::GetExtNameFromMimeType(c.type), c.expected)
        << c.type.value_or("<null>");
  }
}

// A name that contains a dot is kept whatever its type, even with the dot at its end, as in
// "archive.". Otherwise the type's extension is appended, unless there is none or the name already
// ends in its letters. That ending ignores case and needs no dot, so "mydocx" and "PHOTOJPEG" stay
// as they are while "Photo" becomes "Photo.jpeg".
TEST(MimeTypesMapTest, FixFileName) {
  struct Case {
    std::string name;
    OptText type;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Budget", "application/vnd.google-apps.spreadsheet", "Budget.xlsx"},
      {"Budget.final", "application/vnd.google-apps.spreadsheet", "Budget.final"},
      {"Budget.final", "text/plain", "Budget.final"},
      {"archive.", "application/zip", "archive."},
      {"Report", "application/pdf", "Report"},
      {"Report", "application/vnd.google-apps.drawing", "Report.pdf"},
      {"notes", "text/plain", "notes.txt"},
      {"notes", std::nullopt, "notes"},
      {"notes", "application/x-unknown", "notes"},
      {"mydocx", kGoogleDocType, "mydocx"},
      {"PHOTOJPEG", "image/jpeg", "PHOTOJPEG"},
      {"Photo", "image/jpeg", "Photo.jpeg"},
      {"Site", "application/vnd.google-apps.site", "Site.html"},
      {"Projects", "application/vnd.google-apps.folder", "Projects.zip.folder"},
      {"", kGoogleDocType, ".docx"},
      // Lower-casing is Unicode's: KELVIN SIGN lower-cases to "k", so this name ends in "apk".
      {"Ap\xE2\x84\xAA", "application/vnd.android.package-archive", "Ap\xE2\x84\xAA"},
      {"Plan\xC3\x89", "image/png", "Plan\xC3\x89.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MimeTypesMap::FixFileName(c.name, c.type), c.expected)
        << c.name << " / " << c.type.value_or("<null>");
  }
}

TEST(MimeTypesMapTest, TableHoldsEveryExtensionOnceInAssignmentOrder) {
  const std::vector<MimeExtension>& table = MimeExtensionTable();
  // The table has 24 rows fewer than there are assignments (1008 - 984), since assigning an
  // extension again changes its row instead of adding one. Adding an assignment therefore moves
  // the first number, and the second only if the extension is new.
  EXPECT_EQ(MimeExtensionAssignments().size(), 1008u);
  // Has to stop the test on a mismatch: the lines below take the front and back rows and subtract
  // from the size, which on a short table would read outside it.
  ASSERT_EQ(table.size(), 984u);
  EXPECT_EQ(table.front().Extension, "ez");
  EXPECT_EQ(table[table.size() - 3].Extension, "zip.folder");
  EXPECT_EQ(table[table.size() - 2].Extension, "xlsx");
  EXPECT_EQ(table.back().Extension, "pptx");
  std::set<std::string_view> seen;
  for (const MimeExtension& row : table) {
    // The insert reports false for an extension already in the set, so a repeated row fails here
    // with its name.
    EXPECT_TRUE(seen.insert(row.Extension).second) << row.Extension;
    EXPECT_FALSE(row.MimeType.empty()) << row.Extension;
    // The set compares exactly and would accept "EZ" beside "ez". Ruling out ASCII capitals closes
    // that gap.
    for (char c : row.Extension)
      EXPECT_FALSE(c >= 'A' && c <= 'Z') << row.Extension;
  }
  // Several extensions of one type keep their order of enumeration.
  EXPECT_EQ(MimeTestExtensionsOf("text/plain"),
            (std::vector<std::string>{"txt", "text", "conf", "def", "list", "log", "in"}));
  EXPECT_EQ(MimeTestExtensionsOf("image/jpeg"), (std::vector<std::string>{"jpeg", "jpg", "jpe"}));
  EXPECT_EQ(MimeTestExtensionsOf("audio/mpeg"),
            (std::vector<std::string>{"mpga", "mp2", "mp2a", "mp3", "m2a", "m3a"}));
  // Only htm is left, because the html row carries the site type after its reassignment.
  EXPECT_EQ(MimeTestExtensionsOf("text/html"), (std::vector<std::string>{"htm"}));
}

// Each case checks both halves of the rule: the row before it shows that the extension kept its
// first place, and its own type shows that the last assignment won. For example, json still
// follows js but now belongs to the script export type.
TEST(MimeTypesMapTest, ReassignedExtensionKeepsFirstPlaceAndLastType) {
  struct Case {
    std::string extension;
    std::string after;  // the extension enumerated just before it
    std::string type;
  };
  const std::vector<Case> cases = {
      {"json", "js", "application/vnd.google-apps.script+json"},
      {"pdf", "xer", "application/vnd.google-apps.drawing"},
      {"docx", "xltx", kGoogleDocType},
      {"html", "csv", "application/vnd.google-apps.site"},
      {"xlsx", "zip.folder", "application/vnd.google-apps.spreadsheet"},
      {"pptx", "xlsx", "application/vnd.google-apps.presentation"},
      {"odt", "ots", "application/x-vnd.oasis.opendocument.text"},
      {"odc", "ext", "application/x-vnd.oasis.opendocument.chart"},
      {"oth", "ott", "application/x-vnd.oasis.opendocument.text-web"},
  };
  const std::vector<MimeExtension>& table = MimeExtensionTable();
  for (const Case& c : cases) {
    ptrdiff_t place = MimeTestPlaceOf(c.extension);
    // Demands more than "found": the next line reads the row at place - 1, so 0 is as unusable as
    // the -1 of a missing extension.
    ASSERT_GT(place, 0) << c.extension;
    EXPECT_EQ(table[place - 1].Extension, c.after) << c.extension;
    EXPECT_EQ(table[place].MimeType, c.type) << c.extension;
  }
}

TEST(MimeTypesMapTest, BuildAppliesAssignmentsInOrder) {
  // The extension compares ignoring case and keeps the spelling and place of its first
  // assignment; a type given to two extensions belongs to both.
  const std::vector<MimeAssignment> assignments = {
      {"aa", "type/one"}, {"bb", "type/two"},  {"AA", "type/three"},
      {"cc", "type/two"}, {"aa", "type/four"}, {"dd", "type/one"},
  };
  // Traced: "aa" opens row 0 with type/one, "AA" changes that row to type/three, and the later
  // "aa" to type/four. Six assignments thus leave four rows, and type/one survives only on "dd".
  std::vector<MimeExtension> table = BuildMimeExtensionTable(assignments);
  // Stops the test on a wrong size, since the loop below indexes the table by the expected rows.
  ASSERT_EQ(table.size(), 4u);
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"aa", "type/four"}, {"bb", "type/two"}, {"cc", "type/two"}, {"dd", "type/one"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].Extension, expected[i].first) << i;
    EXPECT_EQ(table[i].MimeType, expected[i].second) << i;
  }
  EXPECT_TRUE(BuildMimeExtensionTable({}).empty());
}

// Runs in a fresh process, so the threads below make the process's first use of the table.
int MimeTestFirstUseInFreshProcess() {
  // Every failure returns its own code, so the exit status names the step: 10 to 14 before the
  // threads start, 20 to 22 after they have joined.
  if (MimeExtensionTableBuilds() != 0)
    return 10;
  // The fixed answers and FixMineType never build the table.
  if (MimeTypesMap::FixMineType(std::string(kGoogleDocType)) == std::nullopt)
    return 11;
  if (MimeTypesMap::GetExtNameFromMimeType(std::string("application/vnd.google-apps.form")) !=
      "zip")
    return 12;
  if (MimeTypesMap::FixFileName("Budget", std::string(kGoogleDocType)) != "Budget.docx")
    return 13;
  // The count must still be 0 here, or the threads below would find a finished table and prove
  // nothing about its first use.
  if (MimeExtensionTableBuilds() != 0)
    return 14;

  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their lookups start close together.
  // Without it the first thread could finish the build before the last one was even created.
  std::latch start(kThreads);
  // Sized before the threads start: each thread writes only its own element, so nothing
  // reallocates and no lock is needed.
  std::vector<std::string> answers(kThreads);
  std::vector<const std::vector<MimeExtension>*> tables(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = MimeTypesMap::GetExtNameFromMimeType(std::string("image/jpeg"));
      tables[i] = &MimeExtensionTable();
    });
  }
  // The joins also make the threads' writes visible to the checks that follow.
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < kThreads; ++i) {
    if (answers[i] != "jpeg")
      return 20;
    // Equal addresses show that the threads share one table, not equal copies of it.
    if (tables[i] != tables[0] || tables[i]->size() != 984)
      return 21;
  }
  return MimeExtensionTableBuilds() == 1 ? 0 : 22;
}

TEST(MimeTypesMapTest, ConcurrentFirstUseBuildsTableOnce) {
  // This style starts the test program anew for the child instead of only forking it. A forked
  // child would inherit a table that earlier tests had already built, and the count would not
  // start at 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child leaves through _exit, which skips static destructors and exit handlers. It does not
  // flush stdio either, hence the flush before it.
  EXPECT_EXIT(
      {
        int code = MimeTestFirstUseInFreshProcess();
        std::fflush(nullptr);
        _exit(code);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace backup
