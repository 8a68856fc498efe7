// Dropping an index from a file whose index pages mix nodes of two indexes (this engine keeps
// each index on pages of its own; such files come from elsewhere). The file is built through
// the engine's own services, steering the nodes of one index onto the other's free list.
#include <gtest/gtest.h>

#include <set>

#include "docdb/engine/index_service.h"
#include "docdb/engine/transaction_service.h"
#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::SqlValue;

constexpr uint32_t kMaxSteps = 1u << 20;

// Runs `work` on a write snapshot of the collection inside an explicit transaction.
void WithSnapshot(ZoltEngine& engine, const std::function<void(Snapshot&)>& work) {
  engine.BeginTrans();
  std::shared_ptr<TransactionService> transaction = engine.Monitor().GetThreadTransaction();
  std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Write, "c", false);
  work(*snapshot);
  engine.Commit();
}

// The pages on an index's free list, checking the links and the list's conditions.
std::vector<uint32_t> FreeList(Snapshot& snapshot, const CollectionIndex& index) {
  std::vector<uint32_t> pages;
  uint32_t previous = kNoPage;
  for (uint32_t id = index.FreeIndexPageList; id != kNoPage;) {
    IndexPage* page = snapshot.GetPage<IndexPage>(id);
    EXPECT_EQ(page->PrevPageID, previous) << "page " << id;
    EXPECT_EQ(page->FreeListSlot, 0) << "page " << id;
    EXPECT_GE(page->FreeBytes(), IndexPage::kFreeBytesOnList) << "page " << id;
    pages.push_back(id);
    previous = id;
    id = page->NextPageID;
    if (pages.size() > 1000) {
      ADD_FAILURE() << "free list does not end";
      break;
    }
  }
  return pages;
}

TEST(IndexDropTest, SharedPagesAreRefiledOnTheirOwnIndexList) {
  test_support::TempFolder folder;
  ZoltEngine engine(FileSettings(folder.Path() / "d.db9"));
  engine.EnsureIndex("c", "a", BsonExpression::Create("$.a"), false);
  engine.EnsureIndex("c", "b", BsonExpression::Create("$.b"), false);
  for (int i = 0; i < 5; ++i)
    InsertJson(engine, "c", {"{a: " + std::to_string(i) + "}"});

  // Large keys of "b" go onto the pages of "a": first its sentinel page until that fills (and
  // leaves the list), then new pages that only "b" uses but that sit on the list of "a".
  uint32_t shared_page = 0;
  WithSnapshot(engine, [&](Snapshot& snapshot) {
    CollectionPage* collection = snapshot.GetCollectionPage();
    CollectionIndex& a = *collection->GetCollectionIndex("a");
    CollectionIndex& b = *collection->GetCollectionIndex("b");
    shared_page = a.Head.PageID;
    IndexService indexer(snapshot, Collation::Default(), kMaxSteps);
    uint32_t own_list = b.FreeIndexPageList;
    for (int i = 0; i < 14; ++i) {
      b.FreeIndexPageList = a.FreeIndexPageList;
      indexer.AddNode(b, BsonValue(std::string(1000, 'k') + std::to_string(i)), PageAddress(), 1,
                      std::nullopt);
      a.FreeIndexPageList = b.FreeIndexPageList;
      b.FreeIndexPageList = own_list;
    }
    collection->IsDirty = true;
    IndexPage* page = snapshot.GetPage<IndexPage>(shared_page);
    ASSERT_EQ(page->FreeListSlot, 1) << "the shared page must have filled";
    ASSERT_FALSE(FreeList(snapshot, a).empty());
  });

  ASSERT_TRUE(engine.DropIndex("c", "b"));

  WithSnapshot(engine, [&](Snapshot& snapshot) {
    CollectionIndex& a = *snapshot.GetCollectionPage()->GetCollectionIndex("a");
    std::vector<uint32_t> list = FreeList(snapshot, a);
    EXPECT_EQ(std::set<uint32_t>(list.begin(), list.end()), std::set<uint32_t>{shared_page})
        << "the shared page is back on its index's list; pages of the dropped index are gone";
    IndexPage* page = snapshot.GetPage<IndexPage>(shared_page);
    EXPECT_EQ(page->ItemsCount, 7) << "two sentinels and five keys of \"a\" stay";
  });

  // The index still works and its free list takes new nodes.
  for (int i = 5; i < 200; ++i)
    InsertJson(engine, "c", {"{a: " + std::to_string(i) + "}"});
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM c WHERE a >= 100")["expr"].AsInt32(), 100);
  EXPECT_EQ(SqlValue(engine, "SELECT COUNT(*) FROM c WHERE a = 3")["expr"].AsInt32(), 1);
}

}  // namespace
}  // namespace docdb
