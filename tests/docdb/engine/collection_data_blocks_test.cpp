// CollectionDataBlocks reads a collection's documents along its data pages: it must give the first
// block of every document the primary key holds, each once, find its page again once the snapshot
// dropped its pages, and fail rather than loop or read another collection's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/collection_data_blocks.h"
#include "docdb/engine/index_data_blocks.h"
#include "docdb/engine/transaction_service.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;

bool AddressLess(PageAddress a, PageAddress b) {
  return a.PageID != b.PageID ? a.PageID < b.PageID : a.Index < b.Index;
}

class CollectionDataBlocksTest : public ::testing::Test {
 protected:
  // Documents of one block and of several, in `collection`.
  void Fill(const std::string& collection, int from, int count) {
    std::vector<BsonDocument> documents;
    for (int id = from; id < from + count; ++id) {
      BsonDocument document;
      document.Set("_id", BsonValue(id));
      document.Set("pad", BsonValue(std::string(id % 40 == 0 ? 20000 : 30 + id % 300, 'p')));
      documents.push_back(document);
    }
    engine_.Insert(collection, FromVector(documents), BsonAutoId::Int32);
  }
  // `work` in a snapshot of collection "a".
  void InSnapshot(LockMode mode, const std::function<void(Snapshot&)>& work) {
    engine_.BeginTrans();
    std::shared_ptr<Snapshot> snapshot =
        engine_.Monitor().GetThreadTransaction()->CreateSnapshot(mode, "a", false);
    work(*snapshot);
    snapshot.reset();
    if (mode == LockMode::Write)
      engine_.Commit();
    else
      engine_.Rollback();
  }
  // The walk's blocks, the snapshot's pages dropped every `drop_every` steps (0: never).
  static std::vector<PageAddress> Walk(Snapshot& snapshot, uint32_t limit, int drop_every) {
    CollectionDataBlocks walk(snapshot, limit);
    std::vector<PageAddress> blocks;
    PageAddress block;
    while (walk.Next(block)) {
      blocks.push_back(block);
      if (drop_every > 0 && blocks.size() % drop_every == 0)
        snapshot.Clear();
    }
    EXPECT_FALSE(walk.Next(block));
    return blocks;
  }
  // The data blocks of the primary key's nodes, in address order.
  static std::vector<PageAddress> PrimaryKeyBlocks(Snapshot& snapshot) {
    IndexDataBlocks walk(snapshot, *snapshot.GetCollectionPage()->GetCollectionIndex("_id"), 1,
                         1u << 20);
    std::vector<PageAddress> blocks;
    PageAddress block;
    while (walk.Next(block))
      blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end(), AddressLess);
    return blocks;
  }

  ZoltEngine engine_{MemorySettings()};
};

TEST_F(CollectionDataBlocksTest, GivesEveryDocumentsFirstBlockOnceAcrossDroppedPages) {
  // Pages of another collection between this one's, holes from deletes (some pages emptied),
  // documents grown to several blocks, and inserts into the holes.
  Fill("a", 0, 900);
  Fill("b", 0, 300);
  engine_.DeleteMany("a",
                     BsonExpression::Create("$._id % 3 = 0 OR ($._id >= 200 AND $._id < 400)"));
  std::vector<BsonDocument> grown;
  for (int id = 1; id < 900; id += 37) {
    BsonDocument document;
    document.Set("_id", BsonValue(id));
    document.Set("pad", BsonValue(std::string(17000, 'g')));
    grown.push_back(document);
  }
  engine_.Update("a", FromVector(grown));
  Fill("b", 300, 300);
  Fill("a", 900, 200);
  // A write snapshot frees the page objects it drops: a walk that kept one would read freed
  // memory, which the sanitizer build reports.
  for (LockMode mode : {LockMode::Read, LockMode::Write}) {
    InSnapshot(mode, [&](Snapshot& snapshot) {
      std::vector<PageAddress> expected = PrimaryKeyBlocks(snapshot);
      ASSERT_EQ(expected.size(), 900u - 300u - 200u + 67u + 200u);
      for (int drop_every : {0, 1, 13}) {
        SCOPED_TRACE("drop " + std::to_string(drop_every));
        std::vector<PageAddress> blocks = Walk(snapshot, 1u << 20, drop_every);
        std::sort(blocks.begin(), blocks.end(), AddressLess);
        EXPECT_EQ(blocks, expected);
      }
    });
  }
}

TEST_F(CollectionDataBlocksTest, AnEmptyCollectionGivesNoBlock) {
  Fill("a", 0, 10);
  engine_.DeleteMany("a", BsonExpression::Create("$._id >= 0"));
  InSnapshot(LockMode::Read,
             [&](Snapshot& snapshot) { EXPECT_TRUE(Walk(snapshot, 1u << 20, 0).empty()); });
}

// Changes the next link of the first page on the fullest free list of "a" (the walk's last list).
void RelinkFirstFullPage(Snapshot& snapshot, const std::function<uint32_t(DataPage&)>& next) {
  uint32_t head = snapshot.GetCollectionPage()->FreeDataPageList.back();
  ASSERT_NE(head, kNoPage);
  DataPage* page = snapshot.GetPage<DataPage>(head);
  page->NextPageID = next(*page);
  page->IsDirty = true;
}

// The blocks a walk gives before it fails with a text that holds `error`.
size_t BlocksBeforeTheError(Snapshot& snapshot, uint32_t limit, const std::string& error) {
  CollectionDataBlocks walk(snapshot, limit);
  size_t blocks = 0;
  try {
    PageAddress block;
    while (walk.Next(block))
      ++blocks;
    ADD_FAILURE() << "no error";
  } catch (const ZoltException& thrown) {
    EXPECT_NE(std::string(thrown.what()).find(error), std::string::npos) << thrown.what();
  }
  return blocks;
}

TEST_F(CollectionDataBlocksTest, AListThatLoopsFailsWithinTheFilesPages) {
  Fill("a", 0, 400);
  size_t looped_page_documents = 0;
  InSnapshot(LockMode::Write, [&](Snapshot& snapshot) {
    RelinkFirstFullPage(snapshot, [&](DataPage& page) {
      looped_page_documents = page.ItemsCount;
      return page.PageID;
    });
  });
  // The bound of a file of 100 pages: a walk may pass the looped page about 100 times, and a
  // bound read as pages would let it give 255 times as many blocks before it stops.
  InSnapshot(LockMode::Read, [&](Snapshot& snapshot) {
    size_t blocks =
        BlocksBeforeTheError(snapshot, 100 * kMaxItemsPerPage, "Detected loop in the data pages");
    EXPECT_LE(blocks, 400 + 100 * looped_page_documents);
  });
}

TEST_F(CollectionDataBlocksTest, AListThatRunsIntoAnotherFails) {
  Fill("a", 0, 400);
  InSnapshot(LockMode::Write, [&](Snapshot& snapshot) {
    const auto& lists = snapshot.GetCollectionPage()->FreeDataPageList;
    auto other =
        std::find_if(lists.begin(), lists.end() - 1, [](uint32_t head) { return head != kNoPage; });
    ASSERT_NE(other, lists.end() - 1) << "no list besides the fullest";
    const uint32_t other_head = *other;
    RelinkFirstFullPage(snapshot, [&](DataPage&) { return other_head; });
  });
  InSnapshot(LockMode::Read,
             [&](Snapshot& snapshot) { BlocksBeforeTheError(snapshot, 1u << 20, "names list"); });
}

TEST_F(CollectionDataBlocksTest, AnotherCollectionsPageOnTheListFails) {
  Fill("a", 0, 400);
  Fill("b", 0, 400);
  uint32_t other = kNoPage;
  engine_.BeginTrans();
  {
    std::shared_ptr<Snapshot> snapshot =
        engine_.Monitor().GetThreadTransaction()->CreateSnapshot(LockMode::Read, "b", false);
    other = snapshot->GetCollectionPage()->FreeDataPageList.back();
  }
  engine_.Rollback();
  ASSERT_NE(other, kNoPage);
  InSnapshot(LockMode::Write, [&](Snapshot& snapshot) {
    RelinkFirstFullPage(snapshot, [&](DataPage&) { return other; });
  });
  InSnapshot(LockMode::Read, [&](Snapshot& snapshot) {
    try {
      Walk(snapshot, 1u << 20, 0);
      ADD_FAILURE() << "no error";
    } catch (const ZoltException& error) {
      EXPECT_NE(std::string(error.what()).find("Data page " + std::to_string(other)),
                std::string::npos)
          << error.what();
    }
  });
}

}  // namespace
}  // namespace docdb
