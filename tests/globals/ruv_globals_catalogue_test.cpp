// The cached domain list, its guarded update and the root's local file index, against a real
// catalogue folder and real catalogue files.
#include "globals/ruv_globals_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "docdb/document/bson_document.h"
#include "docdb/engine/zolt_engine.h"
#include "host/ruv_globals.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using catalogue::DomainInfo;

class RuvGlobalsCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Index());
    Load(true);
    ClearCache();
  }
  void TearDown() override {
    RuvGlobalsCatalogue::LocalFileDB.reset();
    RuvGlobals::Options.reset();
    ClearCache();
  }
  static void ClearCache() {
    RuvGlobalsCatalogue::KeyValStorage().Del(
        catalogue::RuvKeyValStorage::BuildKey(catalogue::RuvVariables::AllDomains, ""));
  }
  fs::path Index() const { return folder_.Path() / "index"; }
  void Load(bool is_init) {
    auto path = folder_.Path() / "appsettings.json";
    std::ofstream(path) << R"({"Setting": {"IsInit": )" << (is_init ? "true" : "false")
                        << R"(}, "Storage": {"IndexDBPath": ")" << Index().string() << R"("}})";
    RuvGlobals::Options = std::make_shared<OptionHelper>(path.string());
    RuvGlobals::Options->LoadSettings();
  }
  // Writes domain records straight into the catalogue, in their stored form.
  void AddDomains(const std::vector<std::string>& names,
                  const std::string& password = OptionHelper::kDefaultCatalogPassword) {
    docdb::EngineSettings settings;
    settings.Filename = (Index() / "domains.db9").string();
    settings.Password = password;
    docdb::ZoltEngine engine(settings);
    std::vector<docdb::BsonDocument> rows;
    for (const std::string& name : names)
      rows.push_back(docdb::BsonDocument{{"Domain", name}, {"TotalUsed", int64_t{0}}});
    engine.Insert("DomainInfo", docdb::FromVector(std::move(rows)), docdb::BsonAutoId::Int32);
  }
  static std::vector<std::string> Names(const std::vector<DomainInfo>& list) {
    std::vector<std::string> names;
    for (const DomainInfo& d : list)
      names.push_back(d.Domain());
    return names;
  }
  test_support::TempFolder folder_;
};

using NameList = std::vector<std::string>;

TEST_F(RuvGlobalsCatalogueTest, AFilledCacheIsReadOnceAnEmptyOneOnEveryCall) {
  EXPECT_TRUE(RuvGlobalsCatalogue::GetDomainList(false).empty());
  // Nothing was cached, so the next call reads the catalogue again and sees the new domains.
  AddDomains({"a.com", "B.com"});
  EXPECT_EQ(Names(RuvGlobalsCatalogue::GetDomainList(false)), (NameList{"a.com", "b.com"}));
  AddDomains({"c.com"});
  EXPECT_EQ(Names(RuvGlobalsCatalogue::GetDomainList(false)), (NameList{"a.com", "b.com"}))
      << "a filled cache is used";
  EXPECT_EQ(Names(RuvGlobalsCatalogue::GetDomainList(true)), (NameList{"a.com", "b.com", "c.com"}));
  EXPECT_EQ(RuvGlobalsCatalogue::GetDomainList(false).size(), 3u);
}

TEST_F(RuvGlobalsCatalogueTest, NoCatalogueFolderLeavesTheCacheAsItWas) {
  AddDomains({"a.com"});
  ASSERT_EQ(RuvGlobalsCatalogue::GetDomainList(false).size(), 1u);
  fs::remove_all(Index());
  EXPECT_TRUE(RuvGlobalsCatalogue::GetDomainList(true).empty());
  EXPECT_EQ(RuvGlobalsCatalogue::GetDomainList(false).size(), 1u);
  RuvGlobals::Options.reset();
  EXPECT_TRUE(RuvGlobalsCatalogue::GetDomainList(true).empty()) << "no settings";
  EXPECT_EQ(RuvGlobalsCatalogue::GetDomainList(false).size(), 1u);
}

TEST_F(RuvGlobalsCatalogueTest, AnUnreadableCatalogueGivesAnEmptyList) {
  AddDomains({"a.com"}, "another password");
  EXPECT_TRUE(RuvGlobalsCatalogue::GetDomainList(true).empty());
  // The file is left as it was for the administrator to look at.
  EXPECT_TRUE(fs::exists(Index() / "domains.db9"));
}

TEST_F(RuvGlobalsCatalogueTest, UpdateFindsTheDomainIgnoringCase) {
  auto add = [](int64_t n) { return [n](DomainInfo& d) { d.TotalUsed += n; }; };
  EXPECT_FALSE(RuvGlobalsCatalogue::UpdateDomainInfoFields("a.com", add(1))) << "nothing cached";
  AddDomains({"a.com", "b.com"});
  ASSERT_EQ(RuvGlobalsCatalogue::GetDomainList(false).size(), 2u);

  EXPECT_TRUE(RuvGlobalsCatalogue::UpdateDomainInfoFields("B.COM", add(7)));
  EXPECT_FALSE(RuvGlobalsCatalogue::UpdateDomainInfoFields("c.com", add(1)));
  EXPECT_FALSE(RuvGlobalsCatalogue::UpdateDomainInfoFields("b.com", nullptr));
  EXPECT_FALSE(RuvGlobalsCatalogue::UpdateDomainInfoFields("", add(1)));
  // An action that fails halfway changes nothing that others can see.
  EXPECT_FALSE(RuvGlobalsCatalogue::UpdateDomainInfoFields("b.com", [](DomainInfo& d) {
    d.TotalUsed = -1;
    throw std::runtime_error("broken");
  }));
  std::vector<DomainInfo> list = RuvGlobalsCatalogue::GetDomainList(false);
  EXPECT_EQ(list[0].TotalUsed, 0);
  EXPECT_EQ(list[1].TotalUsed, 7);
  // A caller's copy is its own.
  list[1].TotalUsed = 99;
  EXPECT_EQ(RuvGlobalsCatalogue::GetDomainList(false)[1].TotalUsed, 7);
}

TEST_F(RuvGlobalsCatalogueTest, BlankNameIsRefusedWithoutTheLock) {
  std::unique_lock held(RuvGlobals::GlobalLock);
  auto result = std::async(std::launch::async, [] {
    return RuvGlobalsCatalogue::UpdateDomainInfoFields("  \t ", [](DomainInfo&) {});
  });
  EXPECT_FALSE(result.get());
}

TEST_F(RuvGlobalsCatalogueTest, ConcurrentUpdatesLoseNothing) {
  AddDomains({"a.com"});
  ASSERT_EQ(RuvGlobalsCatalogue::GetDomainList(false).size(), 1u);
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        RuvGlobalsCatalogue::UpdateDomainInfoFields("A.com", [](DomainInfo& d) { ++d.FileUsed; });
        RuvGlobalsCatalogue::GetDomainList(false);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(RuvGlobalsCatalogue::GetDomainList(false)[0].FileUsed, kThreads * kEach);
}

TEST_F(RuvGlobalsCatalogueTest, LocalFileIndexWaitsForTheSetupAndIsMadeOnce) {
  Load(false);
  EXPECT_FALSE(RuvGlobalsCatalogue::InitLocalFileDB());
  EXPECT_FALSE(RuvGlobalsCatalogue::LocalFileDB);
  EXPECT_FALSE(fs::exists(Index() / "localfiles.db9"));

  Load(true);
  ASSERT_TRUE(RuvGlobalsCatalogue::InitLocalFileDB());
  auto first = RuvGlobalsCatalogue::LocalFileDB;
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->IsOpened());
  EXPECT_EQ(first->DBFilePath(), (Index() / "localfiles.db9").string());
  EXPECT_TRUE(RuvGlobalsCatalogue::InitLocalFileDB());
  EXPECT_EQ(RuvGlobalsCatalogue::LocalFileDB, first);
  EXPECT_TRUE(first->CloseDB());
}

TEST_F(RuvGlobalsCatalogueTest, LocalFileIndexThatCannotOpenStaysMade) {
  {
    docdb::EngineSettings settings;
    settings.Filename = (Index() / "localfiles.db9").string();
    settings.Password = "not the catalogue password";
    docdb::ZoltEngine engine(settings);
  }
  EXPECT_FALSE(RuvGlobalsCatalogue::InitLocalFileDB());
  ASSERT_TRUE(RuvGlobalsCatalogue::LocalFileDB);
  EXPECT_FALSE(RuvGlobalsCatalogue::LocalFileDB->IsOpened());
  EXPECT_TRUE(RuvGlobalsCatalogue::InitLocalFileDB()) << "made before, whether or not it opened";
}

}  // namespace
}  // namespace host
