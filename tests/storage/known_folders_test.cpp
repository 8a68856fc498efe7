// The provider's memory of checked folders: forgetting a folder forgets what lies below it and
// nothing beside it, and the memory stays bounded.
#include "storage/Local/known_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

TEST(KnownFoldersTest, ForgettingAFolderForgetsWhatIsBelowItOnly) {
  KnownFolders known;
  for (const char* folder : {"/b/c", "/b/c/d", "/b/c/d/e", "/b/cd", "/b/c-d", "/b"})
    known.Add(folder);
  known.Forget("/b/c");
  struct Case {
    const char* folder;
    bool kept;
  } cases[] = {{"/b/c", false}, {"/b/c/d", false}, {"/b/c/d/e", false},
               {"/b/cd", true}, {"/b/c-d", true},  {"/b", true}};
  for (const Case& c : cases)
    EXPECT_EQ(known.Contains(c.folder), c.kept) << c.folder;
}

TEST(KnownFoldersTest, StaysBoundedAndKeepsTheNewest) {
  KnownFolders known;
  for (size_t i = 0; i <= KnownFolders::kLimit; ++i)
    known.Add("/f/" + std::to_string(i));
  EXPECT_TRUE(known.Contains("/f/" + std::to_string(KnownFolders::kLimit)));
  EXPECT_FALSE(known.Contains("/f/0"));
}

}  // namespace
}  // namespace storage
