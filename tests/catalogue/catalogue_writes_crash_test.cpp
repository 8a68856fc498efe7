// A child process saves a domain's Drive settings and lists of local files over and over and is
// killed with SIGKILL at a random point; the parent reopens the catalogue and finds every call's
// rows all or nothing: the filter set and its flag entirely one generation's, each list of local
// files entirely present or absent, and every call that returned present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/db_domains.h"
#include "catalogue/db_local_index.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/snapshot_crash_child.h"

namespace catalogue {
namespace {

constexpr const char* kCrashDomain = "crash.example.com";
constexpr const char* kCrashPassword = "crash;pass'word";

// Generation g of the filter set: 1 + g % 5 texts, shared-with-me on odd generations.
std::vector<std::string> CrashFilters(int g) {
  std::vector<std::string> texts;
  for (int i = 0; i <= g % 5; ++i)
    texts.push_back("gen " + std::to_string(g) + " #" + std::to_string(i));
  return texts;
}

std::string CrashPath(int g, int i) {
  return "store/" + std::to_string(g) + "/" + std::to_string(i);
}
int CrashListSize(int g) {
  return 20 + g % 7;
}

std::vector<LocalIndexFile> CrashList(int g) {
  std::vector<LocalIndexFile> list;
  for (int i = 0; i < CrashListSize(g); ++i) {
    LocalIndexFile file;
    file.FilePath = CrashPath(g, i);
    file.Size = g * 1000 + i;
    list.push_back(file);
  }
  return list;
}

// The child: "d g" / "l g" before generation g of each write, "D g" / "L g" once it returned
// true, and from a thread of its own a stream of "t" lines, which the parent counts to kill it
// at a random point inside a write. Disabled, so that only the crash test runs it.
TEST(CatalogueWritesCrashChild, DISABLED_Run) {
  const char* root = fixtures::StartCrashChild("CATALOGUE_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of CatalogueWritesCrashTest";
  for (int g = 1; g < 1000000; ++g) {
    DBDomains domains(root, kCrashPassword);
    if (!domains.OpenDB())
      std::_Exit(4);
    fixtures::TellCrashWrite('d', g, 5, [&] {
      return domains.SaveDriveSettings(kCrashDomain, g % 2 == 1, CrashFilters(g));
    });
    domains.CloseDB();

    DBLocalIndex index(root, kCrashPassword, RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
    if (!index.OpenDB())
      std::_Exit(6);
    fixtures::TellCrashWrite(
        'l', g, 7, [&] { return index.ReplaceLocalFiles(CrashList(g)) == CrashListSize(g); });
    index.CloseDB();
  }
  std::_Exit(0);
}

class CatalogueWritesCrashTest : public fixtures::CatalogueTest {
 protected:
  void Seed() {
    DBDomains domains(Root(), kCrashPassword);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    DomainInfo info;
    info.SetDomain(kCrashDomain);
    ASSERT_GT(domains.InsertDomain(info), 0);
    ASSERT_TRUE(domains.SaveDriveSettings(kCrashDomain, false, CrashFilters(0)));
    ASSERT_TRUE(domains.CloseDB());
  }

  void ExpectFiltersWhole(const fixtures::CrashWrite& progress) {
    DBDomains domains(Root(), kCrashPassword);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    std::vector<std::string> stored = domains.GetFilters(kCrashDomain);
    std::optional<DomainInfo> info = domains.GetDomainInfo(kCrashDomain);
    ASSERT_TRUE(info);
    int g = -1;
    ASSERT_FALSE(stored.empty());
    std::istringstream(stored[0].substr(4)) >> g;
    EXPECT_EQ(stored, CrashFilters(g)) << "a filter set of one generation, entirely";
    EXPECT_EQ(info->IsSharedWithMe, g % 2 == 1) << "the flag of the same generation";
    bool in_doubt = progress.begun > progress.returned && g == progress.begun;
    EXPECT_TRUE(g == progress.returned || in_doubt)
        << "generation " << g << " stored, " << progress.returned << " returned, " << progress.begun
        << " begun";
    EXPECT_TRUE(domains.SaveDriveSettings(kCrashDomain, true, {"after"}));
    EXPECT_TRUE(domains.CloseDB());
  }

  void ExpectListsWhole(const fixtures::CrashWrite& progress) {
    DBLocalIndex index(Root(), kCrashPassword, RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
    ASSERT_TRUE(index.OpenDB()) << index.LastErrorMsg();
    for (int g = 1; g <= progress.begun + 1; ++g) {
      int present = 0;
      for (int i = 0; i < CrashListSize(g); ++i) {
        std::optional<LocalIndexFile> file = index.GetLocalFile(CrashPath(g, i));
        if (file) {
          present++;
          EXPECT_EQ(file->Size, g * 1000 + i);
        }
      }
      if (g <= progress.returned)
        EXPECT_EQ(present, CrashListSize(g)) << "generation " << g << " returned";
      else if (g == progress.begun)
        EXPECT_TRUE(present == 0 || present == CrashListSize(g))
            << "generation " << g << ": " << present << " of " << CrashListSize(g);
      else
        EXPECT_EQ(present, 0) << "generation " << g << " never begun";
    }
    EXPECT_EQ(index.ReplaceLocalFiles(CrashList(999999)), CrashListSize(999999));
    EXPECT_TRUE(index.CloseDB());
  }
};

TEST_F(CatalogueWritesCrashTest, KilledWriterLeavesEachCallAllOrNothing) {
  const char* text = std::getenv("CATALOGUE_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 12;
  std::mt19937 random(20250117);
  Seed();
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    int kill_after = std::uniform_int_distribution<int>(1, 24)(random);
    int ticks = std::uniform_int_distribution<int>(0, 40000)(random);
    fixtures::CrashTally tally =
        fixtures::RunCrashChildAndKill("CatalogueWritesCrashChild.DISABLED_Run",
                                       "CATALOGUE_CRASH_ROOT", Root(), kill_after, ticks);
    ExpectFiltersWhole(tally['d']);
    ExpectListsWhole(tally['l']);
    // The next child starts again at generation 1: begin from a fresh catalogue.
    std::filesystem::remove_all(RootPath());
    std::filesystem::create_directories(RootPath());
    Seed();
  }
}

}  // namespace
}  // namespace catalogue
