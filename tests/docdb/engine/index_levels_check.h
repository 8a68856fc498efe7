#pragma once
// Checks that an index's skip list is whole: every level sorted, with Prev links that mirror the
// Next links and the tail's Prev link at the level's last node, and every node on each of its
// levels.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "docdb/engine/index_service.h"
#include "docdb/engine/transaction_service.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb::fixtures {

// Walks every level forwards, checking as above; returns level 0's nodes in their order.
inline std::vector<IndexNode> CheckLevels(IndexService& indexer, const CollectionIndex& index,
                                          const Collation& collation) {
  std::vector<IndexNode> nodes;
  std::array<size_t, IndexService::kMaxLevels> on_level{};
  for (int level = IndexService::kMaxLevels - 1; level >= 0; --level) {
    IndexNode previous = *indexer.GetNode(index.Head);
    PageAddress next = previous.Next(level);
    while (!next.IsEmpty() && next != index.Tail) {
      IndexNode node = *indexer.GetNode(next);
      EXPECT_EQ(node.Prev(level), previous.Position()) << index.Name << " level " << level;
      if (previous.Position() != index.Head) {
        EXPECT_LE(previous.Key().CompareTo(node.Key(), collation), 0)
            << index.Name << " level " << level;
      }
      ++on_level[level];
      if (level == 0)
        nodes.push_back(node);
      previous = node;
      next = node.Next(level);
    }
    IndexNode tail = *indexer.GetNode(index.Tail);
    if (!next.IsEmpty() || previous.Position() != index.Head) {
      EXPECT_EQ(tail.Prev(level), previous.Position()) << index.Name << " level " << level;
    }
  }
  std::array<size_t, IndexService::kMaxLevels> reaching{};
  for (const IndexNode& node : nodes) {
    for (int level = 0; level < node.Levels(); ++level)
      ++reaching[level];
  }
  for (int level = 0; level < IndexService::kMaxLevels; ++level)
    EXPECT_EQ(on_level[level], reaching[level]) << index.Name << " nodes on level " << level;
  return nodes;
}

// CheckLevels of every index of the collection, in a read snapshot of its own.
inline void ExpectIndexesLinked(ZoltEngine& engine, const std::string& collection,
                                const Collation& collation) {
  engine.BeginTrans();
  std::shared_ptr<Snapshot> snapshot =
      engine.Monitor().GetThreadTransaction()->CreateSnapshot(LockMode::Read, collection, false);
  ASSERT_NE(snapshot->GetCollectionPage(), nullptr) << collection;
  IndexService indexer(*snapshot, collation, 1u << 24);
  for (CollectionIndex* index : snapshot->GetCollectionPage()->GetCollectionIndexes())
    CheckLevels(indexer, *index, collation);
  snapshot.reset();
  engine.Rollback();
}

}  // namespace docdb::fixtures
