#pragma once
// Checks that an index's skip list is whole: every level sorted, with Prev links that mirror the
// Next links and the tail's Prev link at the level's last node, and every node on each of its
// levels.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docdb/engine/index_service.h"
#include "docdb/engine/transaction_service.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb::fixtures {

// Walks every level forwards, checking as above and that each upper level keeps level 0's order
// (equal keys too); returns level 0's nodes in their order.
inline std::vector<IndexNode> CheckLevels(IndexService& indexer, const CollectionIndex& index,
                                          const Collation& collation) {
  std::vector<IndexNode> nodes;
  std::map<std::pair<uint32_t, uint8_t>, size_t> place;  // on level 0
  for (int level = 0; level < IndexService::kMaxLevels; ++level) {
    IndexNode previous = *indexer.GetNode(index.Head);
    PageAddress next = previous.Next(level);
    size_t on_level = 0;
    size_t reaching = 0;
    for (const IndexNode& node : nodes)
      reaching += node.Levels() > level ? 1 : 0;
    std::optional<size_t> previous_place;
    while (!next.IsEmpty() && next != index.Tail) {
      // More nodes than level 0 holds (level 0 itself: more than any test links): a cycle.
      if (on_level >= (level == 0 ? size_t{1} << 22 : nodes.size())) {
        ADD_FAILURE() << index.Name << " level " << level << " does not end";
        break;
      }
      IndexNode node = *indexer.GetNode(next);
      EXPECT_EQ(node.Prev(level), previous.Position()) << index.Name << " level " << level;
      if (previous.Position() != index.Head) {
        EXPECT_LE(previous.Key().CompareTo(node.Key(), collation), 0)
            << index.Name << " level " << level;
      }
      std::pair<uint32_t, uint8_t> at{node.Position().PageID, node.Position().Index};
      if (level == 0) {
        place[at] = nodes.size();
        nodes.push_back(node);
      } else {
        auto found = place.find(at);
        EXPECT_TRUE(found != place.end()) << index.Name << " level " << level;
        if (found != place.end()) {
          EXPECT_TRUE(!previous_place || *previous_place < found->second)
              << index.Name << " level " << level << " out of level 0's order";
          previous_place = found->second;
        }
      }
      ++on_level;
      previous = node;
      next = node.Next(level);
    }
    IndexNode tail = *indexer.GetNode(index.Tail);
    if (!next.IsEmpty() || previous.Position() != index.Head) {
      EXPECT_EQ(tail.Prev(level), previous.Position()) << index.Name << " level " << level;
    }
    if (level > 0) {
      EXPECT_EQ(on_level, reaching) << index.Name << " nodes on level " << level;
    }
  }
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
