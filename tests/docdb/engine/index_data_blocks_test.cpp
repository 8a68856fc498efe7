// IndexDataBlocks reads FindAll's walk from the nodes' bytes: it must give the data blocks of
// FindAll's nodes in FindAll's order, stop at the same sentinel whatever the kinds of the keys,
// find its page again once the snapshot dropped its pages, and fail as FindAll fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/index_data_blocks.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/transaction_service.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;

// Ids of many kinds a key may have (a text long enough to be stored with an extended length
// among them), and documents of several pages.
std::vector<BsonDocument> MixedIdDocuments() {
  std::vector<BsonValue> ids = {BsonValue(true),
                                BsonValue(false),
                                BsonValue(int64_t{1} << 40),
                                BsonValue(2.5),
                                BsonValue(std::string(300, 't')),
                                BsonValue("short"),
                                BsonValue(ObjectId::NewObjectId()),
                                BsonValue(Guid::NewGuid())};
  for (int i = 0; i < 400; ++i)
    ids.emplace_back(i * 7 % 400);
  std::vector<BsonDocument> documents;
  for (size_t i = 0; i < ids.size(); ++i) {
    BsonDocument document;
    document.Set("_id", ids[i]);
    // The secondary index's keys: numbers, nulls and texts.
    if (i % 10 == 9)
      document.Set("v", BsonValue::Null);
    else
      document.Set("v", i % 10 == 8 ? BsonValue("eight") : BsonValue(static_cast<int32_t>(i % 10)));
    if (i % 37 == 0)
      document.Set("pad", BsonValue(std::string(9000, 'p')));
    documents.push_back(document);
  }
  return documents;
}

class IndexDataBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Insert("c", FromVector(MixedIdDocuments()), BsonAutoId::Int32);
    engine_.EnsureIndex("c", "v", BsonExpression::Create("$.v"), false);
    engine_.BeginTrans();
    snapshot_ =
        engine_.Monitor().GetThreadTransaction()->CreateSnapshot(LockMode::Read, "c", false);
  }
  void TearDown() override {
    snapshot_.reset();
    engine_.Rollback();
  }

  std::vector<PageAddress> NodeBlocks(const CollectionIndex& index, int order, uint32_t limit) {
    IndexService indexer(*snapshot_, Collation::Binary(), limit);
    std::vector<PageAddress> blocks;
    for (IndexNode& node : indexer.FindAll(index, order))
      blocks.push_back(node.DataBlock());
    return blocks;
  }
  // The walk's blocks, the snapshot's pages dropped every `drop_every` steps (0: never).
  std::vector<PageAddress> WalkBlocks(const CollectionIndex& index, int order, uint32_t limit,
                                      int drop_every) {
    IndexDataBlocks walk(*snapshot_, index, order, limit);
    std::vector<PageAddress> blocks;
    PageAddress block;
    while (walk.Next(block)) {
      blocks.push_back(block);
      if (drop_every > 0 && blocks.size() % drop_every == 0)
        snapshot_->Clear();
    }
    EXPECT_FALSE(walk.Next(block));
    return blocks;
  }

  ZoltEngine engine_{MemorySettings()};
  std::shared_ptr<Snapshot> snapshot_;
};

TEST_F(IndexDataBlocksTest, GivesFindAllsBlocksInItsOrderAcrossDroppedPages) {
  for (std::string name : {"_id", "v"}) {
    for (int order : {1, -1}) {
      for (int drop_every : {0, 1, 13}) {
        SCOPED_TRACE(name + " order " + std::to_string(order) + " drop " +
                     std::to_string(drop_every));
        const CollectionIndex& index = *snapshot_->GetCollectionPage()->GetCollectionIndex(name);
        std::vector<PageAddress> expected = NodeBlocks(index, order, 1u << 20);
        ASSERT_EQ(expected.size(), MixedIdDocuments().size());
        EXPECT_EQ(WalkBlocks(index, order, 1u << 20, drop_every), expected);
      }
    }
  }
}

TEST_F(IndexDataBlocksTest, AWalkLongerThanTheItemLimitFailsAsFindAll) {
  const CollectionIndex& index = *snapshot_->GetCollectionPage()->GetCollectionIndex("_id");
  std::string expected;
  try {
    NodeBlocks(index, 1, 50);
  } catch (const ZoltException& error) {
    expected = error.what();
  }
  ASSERT_NE(expected.find("Detected loop in FindAll(_id)"), std::string::npos) << expected;
  try {
    WalkBlocks(index, 1, 50, 0);
    ADD_FAILURE() << "no error";
  } catch (const ZoltException& error) {
    EXPECT_EQ(std::string(error.what()), expected);
  }
}

}  // namespace
}  // namespace docdb
