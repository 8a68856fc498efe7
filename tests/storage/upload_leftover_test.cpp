// What DeleteUploadLeftoversAsync may remove: only names of a provider's own temporaries, only
// below the prefix's folder, and for SMB a blob moved aside goes back where its name is free.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "host/storage_options.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/memory_stream.h"
#include "storage/upload_temporary_name.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_servers.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

// Thirty-two lower-case hex digits, the length and case a temporary's name needs; kHex.substr(1)
// yields the 31-digit near misses below.
const std::string kHex = "0123456789abcdef0123456789abcdef";

TEST(UploadTemporaryNameTest, OnlyTheProvidersOwnNamesMatch) {
  struct Case {
    std::string name;
    std::optional<std::string> target;
  };
  // TargetOf gives back what stands before the last dot, digits and suffix, so dots inside the
  // target survive: "m1.mbox.", the digits and ".tmp" give "m1.mbox". A name that breaks the rule
  // anywhere gives nullopt.
  const Case cases[] = {
      {"m1.mbox." + kHex + ".tmp", "m1.mbox"},
      {"f.bin-meta.json." + kHex + ".tmp", "f.bin-meta.json"},
      {"x." + kHex + ".tmp", "x"},
      {"." + kHex + ".tmp", std::nullopt},                       // no target
      {"x" + kHex + ".tmp", std::nullopt},                       // no dot before the digits
      {"x." + kHex.substr(1) + ".tmp", std::nullopt},            // 31 digits
      {"x.0123456789ABCDEF0123456789ABCDEF.tmp", std::nullopt},  // upper case
      {"x." + kHex + "g.tmp", std::nullopt},
      {"notes.tmp", std::nullopt},
      {"x." + kHex + ".tmp.json", std::nullopt},
      {"x." + kHex + ".old", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UploadTemporaryName::TargetOf(c.name), c.target) << c.name;
    EXPECT_EQ(UploadTemporaryName::Matches(c.name), c.target.has_value()) << c.name;
  }
  // The suffix is part of the rule: the same ".old" name is refused in the table under the default
  // suffix and matches once ".old" is asked for.
  EXPECT_EQ(UploadTemporaryName::TargetOf("x." + kHex + ".old", ".old"), "x");
}

// An ofstream creates no folders, so the parents are made first. The unnamed stream closes at the
// end of its statement, so the file is on disk when this returns.
void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "bytes";
}

// Paths come back relative to `folder`, subfolders included. Directories are left out, so a test
// that cares about one has to check it separately.
std::set<std::string> FilesUnder(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.insert(fs::relative(entry.path(), folder).string());
  }
  return names;
}

TEST(LocalUploadLeftoverTest, RemovesOnlyTemporariesBelowThePrefix) {
  test_support::TempFolder base;
  host::LocalProviderOptions options;
  options.BasePath = base.Path().string();
  LocalStorageProvider provider(&options);
  const fs::path container = base.Path() / "rarozurid";
  // The first three lie below the prefix but are not temporaries' names. The last two are such
  // names outside it; "gmail2" begins with "gmail", so comparing plain strings would wrongly take
  // m3. These two are what the whole-container call further down counts as 2.
  const std::set<std::string> kept = {
      "d.com/u1/gmail/m1",
      "d.com/u1/gmail/notes.tmp",
      "d.com/u1/gmail/m2." + kHex.substr(1) + ".tmp",
      "d.com/u1/gmail2/m3." + kHex + ".tmp",  // a sibling, not below the prefix
      "d.com/u2/gmail/m4." + kHex + ".tmp",
  };
  const std::set<std::string> removed = {
      "d.com/u1/gmail/m1." + kHex + ".tmp",
      "d.com/u1/gmail/m1-meta.json." + kHex + ".tmp",
      "d.com/u1/gmail/deep/er/m5." + kHex + ".tmp",
  };
  for (const auto& name : kept)
    Touch(container / name);
  for (const auto& name : removed)
    Touch(container / name);
  // A directory with a temporary's name must neither be removed nor counted; FilesUnder cannot see
  // it, hence the is_directory check.
  fs::create_directories(container / ("d.com/u1/gmail/folder." + kHex + ".tmp"));

  EXPECT_EQ(provider.DeleteUploadLeftoversAsync("rarozurid", "d.com/u1/gmail"),
            static_cast<int64_t>(removed.size()));
  std::set<std::string> expected = kept;
  EXPECT_EQ(FilesUnder(container), expected);
  EXPECT_TRUE(fs::is_directory(container / ("d.com/u1/gmail/folder." + kHex + ".tmp")));
  // A prefix nothing was ever written under counts as zero leftovers and is no error.
  EXPECT_EQ(provider.DeleteUploadLeftoversAsync("rarozurid", "d.com/never-written"), 0);
  // The whole container.
  EXPECT_EQ(provider.DeleteUploadLeftoversAsync("rarozurid", ""), 2);
  EXPECT_THROW(provider.DeleteUploadLeftoversAsync("rarozurid", "../outside"), StorageException);
}

TEST(SmbUploadLeftoverTest, ABlobMovedAsideGoesBackOrGoes) {
  test_support::TestServer server("samba");
  fixtures::ProviderKind kind = fixtures::Provider("SMB");
  ASSERT_TRUE(kind.make) << "the samba test server is not running";
  auto provider = kind.make();
  const std::string prefix = fixtures::UniquePrefix();
  // The server's own directory behind the share, so leftovers can be planted and results read
  // without the provider.
  const fs::path folder = fs::path(server.Value("SHARE_DIR")) / "rarozurid" / prefix;
  auto save = [&](const std::string& name, const std::string& content) {
    MemoryStream source(content);
    provider->SaveBlobStreamAsync("rarozurid", prefix + "/" + name, &source, nullptr, true);
  };
  // This goes first because the direct writes below need the folder to exist already.
  save("present", "new");
  std::ofstream(folder / ("present." + kHex + ".old")) << "old";
  // Killed between moving the old blob aside and moving the new one in.
  std::ofstream(folder / ("missing." + kHex + ".old")) << "previous";
  std::ofstream(folder / ("missing." + kHex + ".tmp")) << "whole but never reported";

  // All three leftovers count: present's ".old" is dropped as its name is taken, missing's ".old"
  // is moved back, and missing's ".tmp" is deleted.
  EXPECT_EQ(provider->DeleteUploadLeftoversAsync("rarozurid", prefix), 3);
  EXPECT_EQ(FilesUnder(folder), (std::set<std::string>{"missing", "present"}));
  // The names alone would not show which copy won, so the contents are compared too.
  EXPECT_EQ(fixtures::ReadFile(folder / "present"), "new");
  EXPECT_EQ(fixtures::ReadFile(folder / "missing"), "previous");
}

}  // namespace
}  // namespace storage
