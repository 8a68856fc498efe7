#pragma once
// One skip-list walk's use of the file's shortcuts: the checked node it may begin from, and what
// it hands the table when it ends: for a look-up the nodes of the kept level it met that the
// table lacks, for an insert the node it linked.
#include <algorithm>
#include <optional>
#include <vector>

#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/engine/index_node.h"
#include "docdb/engine/index_shortcuts.h"
#include "docdb/engine/snapshot.h"

namespace docdb {

class ShortcutWalk {
 public:
  // A walk toward `value` in `order` (1 from the head, -1 from the tail).
  ShortcutWalk(Snapshot& snapshot, const CollectionIndex& index, const Collation& collation,
               const BsonValue& value, int order);

  // The node to begin from, checked in the snapshot: a node of the index that still holds the
  // key the table names, so it lies before the value; none when the walk begins at its end.
  std::optional<IndexNodeStep> Begin();
  // Whether the table holds a node of the value's key (the nearest at or beyond the value has it).
  bool KnowsKey() const {
    return hint_.Known != nullptr && hint_.Known->Key.CompareTo(value_, collation_) == 0;
  }
  // The level a walk from `start` begins on; from the end the walk finds its own.
  int StartLevel(const IndexNodeStep& start) const {
    return std::min<int>(start.Levels() - 1, hint_.Level);
  }
  // For a walk that begins at the end, which it passes: the level a new table keeps follows
  // from the highest level in use.
  void FromEnd(const IndexNodeStep& end);
  // Every node the walk steps onto or stops at, with the level it is on.
  void Meet(int level, const IndexNodeStep& node) {
    if (level == level_ && node.Position() != known_)
      Gather(node);
  }
  // A node the caller linked: the table keeps it once it has gathered enough such nodes.
  void Learn(const IndexNode& node) {
    if (level_ >= 0 && node.Levels() > level_) {
      met_.push_back({node.Key(), node.Position(), node.Levels()});
      ++learned_;
    }
  }
  // Hands what was gathered to the table.
  void End();

 private:
  void Gather(const IndexNodeStep& node);

  Snapshot& snapshot_;
  IndexShortcuts& shortcuts_;
  IndexShortcuts::IndexId id_;
  const Collation& collation_;
  const BsonValue& value_;
  IndexShortcuts::Hint hint_;
  int order_;
  PageAddress other_end_;
  int level_;  // the level whose nodes are gathered; -1: none yet
  PageAddress known_;
  std::vector<IndexShortcuts::Node> met_;
  size_t learned_ = 0;  // of met_, the nodes the caller linked
};

}  // namespace docdb
