// The folder picker never leads outside what the server may show: relative paths, "." and ".."
// segments, NUL, system folders, special mounts and links into them are refused or left out,
// and the wizard's folder calls follow the same rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "tests/web/support_wizard.h"
#include "web/api/folder_picker.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using web_test::OverviewSite;
using web_test::WizardRig;

// Checks what the folder picker lists, accepts and excludes, first on the class itself and then
// through the wizard's routes. The direct tests build folders, links and a mountinfo file in a
// temporary folder and compare the names a listing returns. The route tests share a fixture that
// has started a first set-up, since a session that has not done so is answered with 403. Both
// levels expect the same refusals, so a change to the path rule shows in both.
std::vector<std::string> Names(const FolderPicker::Listing& listing) {
  std::vector<std::string> names;
  for (const TreeNode& node : listing.folders)
    names.push_back(node.name.value_or(""));
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(FolderPickerTraversalTest, OnlyAbsolutePathsWithoutDotSegmentsOrNul) {
  struct Case {
    std::string path;
    bool acceptable;
  };
  // A dot segment counts only as a whole, so "/srv/..x" is an ordinary name. The NUL case passes
  // its length of 6, without which the text would end at "/srv" and be accepted.
  const Case cases[] = {{"/srv/backup", true}, {"/", true},
                        {"", false},           {"srv/backup", false},
                        {"./srv", false},      {"/srv/../etc", false},
                        {"/srv/./x", false},   {"/srv/..", false},
                        {"/srv/..x", true},    {std::string("/srv\0x", 6), false}};
  for (const Case& c : cases)
    EXPECT_EQ(FolderPicker::IsAcceptablePath(c.path), c.acceptable) << c.path;
  // Only the last name is expected to pass: a backslash is an ordinary character in a Linux file
  // name.
  for (const char* name : {"", ".", "..", "a/b", "a\\b-ok"})
    EXPECT_EQ(FolderPicker::IsFolderName(name), std::string(name) == "a\\b-ok") << name;
}

TEST(FolderPickerTraversalTest, TheRootListingLeavesOutTheSystemFolders) {
  FolderPicker picker;
  FolderPicker::Listing listing = picker.List("/");
  ASSERT_EQ(listing.status, 200) << listing.description;
  std::vector<std::string> names = Names(listing);
  for (const char* hidden : {"proc", "sys", "dev", "run"})
    EXPECT_FALSE(Has(names, hidden)) << hidden;
  // Keeps an empty listing from passing the checks above, which only look for names that must be
  // missing.
  EXPECT_TRUE(Has(names, "tmp") || Has(names, "home") || Has(names, "usr"));
  for (const TreeNode& node : listing.folders) {
    // The id is the absolute path, and the name its last segment.
    EXPECT_EQ(node.id, "/" + node.name.value_or(""));
    EXPECT_EQ(node.isParent, true);
    EXPECT_EQ(node.open, false);
  }
  EXPECT_EQ(picker.List("/proc").status, 400);
  EXPECT_EQ(picker.List("/sys/kernel").status, 400);
  // Refused for its ".." segment, although "/tmp" itself may be listed.
  EXPECT_EQ(picker.List("/tmp/../proc").status, 400);
  // An empty path asks for the top of the tree, a single node that stands for the root.
  EXPECT_EQ(Names(picker.List("")), std::vector<std::string>{"/"});
}

TEST(FolderPickerTraversalTest, LinksAreJudgedByWhereTheyLead) {
  test_support::TempFolder folder;
  fs::create_directory(folder.Path() / "plain");
  fs::create_directory_symlink("/proc", folder.Path() / "into-proc");
  // "/proc/self" is a link itself, so this one has to be followed through more than one step.
  fs::create_directory_symlink("/proc/self", folder.Path() / "into-self");
  fs::create_directory(folder.Path() / ".hidden");
  FolderPicker picker;
  std::vector<std::string> names = Names(picker.List(folder.Path().string()));
  // The links into /proc and the dot folder are left out without failing the listing. Asking for
  // such a link directly is answered with 400.
  EXPECT_EQ(names, std::vector<std::string>{"plain"});
  EXPECT_EQ(picker.List((folder.Path() / "into-proc").string()).status, 400);
  // The last part does not exist yet, so the link above it has to decide. The same kind of path
  // below an ordinary folder is usable.
  EXPECT_FALSE(picker.IsUsable((folder.Path() / "into-proc" / "new").string()));
  EXPECT_TRUE(picker.IsUsable((folder.Path() / "plain" / "not-yet").string()));
}

TEST(FolderPickerTraversalTest, SpecialMountsFromMountinfoAreExcludedWithEverythingBelow) {
  test_support::TempFolder folder;
  const fs::path mounted = folder.Path() / "with blank";
  fs::create_directories(mounted / "below");
  fs::create_directory(folder.Path() / "disk");
  // Mountinfo writes a blank as a backslash and its octal code 040, so the picker has to decode
  // the path before it can match the real folder.
  std::string escaped = (folder.Path() / "with\\040blank").string();
  const fs::path mountinfo = folder.Path() / "mountinfo";
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // picker reads it. The file system type follows the lone "-": the tmpfs mount is excluded, the
  // ext4 one stays, and the malformed line must not spoil the others.
  std::ofstream(mountinfo) << "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                           << "40 1 0:35 / " << escaped
                           << " rw,relatime shared:5 - tmpfs tmpfs rw\n"
                           << "41 1 8:1 / " << (folder.Path() / "disk").string()
                           << " rw - ext4 /dev/sda1 rw\n"
                           << "a malformed line\n";
  FolderPicker picker(mountinfo.string());
  // Octal 040 is a blank and 134 a backslash. "\9" is no octal escape and stays as written.
  EXPECT_EQ(FolderPicker::DecodeMountPoint("/a\\040b\\134c\\9"), "/a b\\c\\9");
  EXPECT_TRUE(picker.Excludes(mounted.string()));
  EXPECT_TRUE(picker.Excludes((mounted / "below").string()));
  // A mount covers its own path and what lies below it, not a neighbour whose name merely begins
  // the same way.
  EXPECT_FALSE(picker.Excludes(mounted.string() + "x"));
  EXPECT_EQ(Names(picker.List(folder.Path().string())), std::vector<std::string>{"disk"});
}

TEST(FolderPickerTraversalTest, FoldersTheServerCannotWriteAreMarked) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may write into every folder";
  test_support::TempFolder folder;
  fs::create_directory(folder.Path() / "locked");
  fs::permissions(folder.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  FolderPicker::Listing listing = FolderPicker().List(folder.Path().string());
  ASSERT_EQ(listing.folders.size(), 1u);
  EXPECT_EQ(listing.folders[0].icon, "readonly");
  fs::permissions(folder.Path() / "locked", fs::perms::owner_all);
}

// The wizard's own calls, through the routes, over a started first set-up.
class FolderPickerRoutesTest : public testing::Test {
 protected:
  // The welcome call starts the set-up in this session, and the later wizard calls of the tests
  // depend on it.
  FolderPickerRoutesTest() : site_(OverviewSite::Options{.initialised = false}), wizard_(site_) {
    session_ = site_.Sessions().Create();
    EXPECT_EQ(wizard_.Envelope("GET", "/api/wizard/WizardWelcome", session_)["code"], 200);
  }
  nlohmann::json Get(const std::string& target) {
    return wizard_.Envelope("GET", target, session_);
  }

  // Must stay above wizard_, which is built from it: members are initialised in the order of their
  // declaration.
  OverviewSite site_;
  WizardRig wizard_;
  std::shared_ptr<Session> session_;
};

TEST_F(FolderPickerRoutesTest, TheListingAnswersBareArraysOrAnEmptyString) {
  HttpResponse listed = wizard_.Call("GET", "/api/wizard/GetLocalFolders?id=/", session_);
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(listed.body).is_array()) << listed.body;
  HttpResponse traversal =
      wizard_.Call("GET", "/api/wizard/GetLocalFolders?id=/tmp/../proc", session_);
  // This route answers failures with a JSON empty string, two quotes, and not with an envelope, so
  // the body is compared as text.
  EXPECT_EQ(traversal.status, 400);
  EXPECT_EQ(traversal.body, "\"\"");
  // A newly created session has not made the welcome call.
  HttpResponse expired =
      wizard_.Call("GET", "/api/wizard/GetLocalFolders?id=/", site_.Sessions().Create());
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.body, "\"\"");
}

TEST_F(FolderPickerRoutesTest, FreeSpaceAndNewFoldersFollowTheSameRule) {
  const std::string base = site_.DataPath();
  // The link is put beside the data folder, not in it, so that it does not disturb the count of
  // entries at the end.
  fs::create_directory_symlink("/proc", fs::path(base).parent_path() / "link-to-proc");
  const std::string link = (fs::path(base).parent_path() / "link-to-proc").string();
  EXPECT_EQ(Get("/api/wizard/GetFreeSpace?dir=" + base)["code"], 200);
  EXPECT_EQ(Get("/api/wizard/GetFreeSpace?dir=" + base + "/not-yet")["code"], 200);
  EXPECT_EQ(Get("/api/wizard/GetFreeSpace?dir=/proc")["code"], 400);
  EXPECT_EQ(Get("/api/wizard/GetFreeSpace?dir=" + link)["code"], 400);
  EXPECT_EQ(Get("/api/wizard/GetFreeSpace?dir=relative")["code"], 400);
  struct Case {
    std::string dir;
    std::string name;
    int code;
    std::string message;
  };
  // Making "made" twice shows that an existing folder is no error. "a%2Fb" reaches the check as
  // "a/b", because the query is decoded first.
  const Case cases[] = {
      {base, "made", 200, "ok"},
      {base, "made", 200, "ok"},
      {base, "a%2Fb", 400, "Folder name must not contain path separators."},
      {base, "..", 400, "Invalid path"},
      {base, "%20%20", 200, "ok"},
      {base + "/../data", "x", 400, "Invalid path"},
      {link, "x", 400, "Invalid path"},
      {"", "x", 400, "Invalid target directory."},
      {base, "", 400, "Invalid folder name."},
      {base + "/missing", "x", 400, "Target directory does not exist: " + base + "/missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " + " + c.name);
    nlohmann::json answer =
        Get("/api/wizard/WizardCreateFolder?dir=" + c.dir + "&newfolder=" + c.name);
    EXPECT_EQ(answer["code"], c.code) << answer.dump();
    EXPECT_EQ(answer["msg"], c.message);
  }
  EXPECT_TRUE(fs::is_directory(fs::path(base) / "made"));
  EXPECT_FALSE(fs::exists("/proc/x"));
  // Only "made" is there: the second call added nothing, and neither did the blank name, although
  // both were answered with ok.
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace web
