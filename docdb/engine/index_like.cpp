/*
 * Finds the keys that match a LIKE pattern in one of two ways, chosen by the literal prefix taken
 * from the pattern in the constructor. Without a prefix Execute tests each string key of the
 * index. With one, ExecuteStartsWith seeks the prefix and walks outwards both ways, and Matches
 * decides for each key whether to yield it, skip it or stop.
 */
#include "docdb/engine/index_like.h"

#include "docdb/document/collation.h"
#include "docdb/document/string_extensions.h"

namespace docdb {

IndexLike::IndexLike(std::string name, std::string pattern, int order)
    : Index(std::move(name), order), pattern_(std::move(pattern)) {
  bool has_more = false;
  prefix_ = StringExtensions::SqlLikeStartsWith(pattern_, has_more);
  // With the prefix "ab", the pattern "ab" asks for the whole key, "ab%" for the prefix alone, and
  // "ab%c" also needs the full LIKE test.
  exact_match_ = pattern_ == prefix_;
  needs_full_test_ = !(pattern_ == prefix_ || pattern_ == prefix_ + "%");
}

std::string IndexLike::ToString() const {
  return std::string(prefix_.empty() ? "FULL INDEX SCAN" : "INDEX SEEK (+RANGE SCAN)") + "(" +
         Name() + " LIKE \"" + pattern_ + "\")";
}

Generator<IndexNode> IndexLike::Execute(IndexService& indexer, const CollectionIndex& index) {
  if (!prefix_.empty())
    return ExecuteStartsWith(indexer, index);
  // The object is passed as a parameter, not captured: parameters are kept in the coroutine's
  // frame, while captures would die with this temporary lambda.
  return [](IndexLike* self, IndexService& service,
            const CollectionIndex& descriptor) -> Generator<IndexNode> {
    for (IndexNode& node : service.FindAll(descriptor, self->Order)) {
      if (node.Key().IsString() && StringExtensions::SqlLike(node.Key().AsString(), self->pattern_,
                                                             service.GetCollation())) {
        co_yield node;
      }
    }
  }(this, indexer, index);
}

namespace {

std::string KeyText(const BsonValue& key) {
  if (key.IsString())
    return key.AsString();
  // A null key becomes the empty text, which cannot match a non-empty prefix and so ends the walk.
  if (key.IsNull())
    return std::string();
  return key.ToString();
}

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  // Ordinal comparison after case folding, over the prefix's code units.
  if (text.size() < prefix.size()) {
    return CompareOrdinalIgnoreCase(text, prefix) == 0 && text.size() == prefix.size();
  }
  return CompareOrdinalIgnoreCase(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

// False with stop set when the key ends the walk; false alone when it is skipped.
bool IndexLike::Matches(const std::string& text, const Collation& collation, bool& stop) const {
  // For "ab%c", the key "abd" has the prefix but fails the full test, so it is skipped and the
  // walk goes on; "b" lacks the prefix and stops it.
  bool match = exact_match_ ? CompareOrdinalIgnoreCase(text, prefix_) == 0
                            : StartsWithIgnoreCase(text, prefix_);
  if (!match) {
    stop = true;
    return false;
  }
  stop = false;
  return !needs_full_test_ || StringExtensions::SqlLike(text, pattern_, collation);
}

Generator<IndexNode> IndexLike::ExecuteStartsWith(IndexService& indexer,
                                                  const CollectionIndex& index) {
  const Collation& collation = indexer.GetCollation();
  std::optional<IndexNode> found = indexer.Find(index, BsonValue(prefix_), true, 1);
  if (!found)
    co_return;
  IndexNode start = *found;
  // Keys equal to the prefix or starting with it sit around the found node: collect those
  // before it (backward) and those after it (forward); descending order reverses the whole.
  std::vector<IndexNode> before;
  // The found node is tested in this backward walk, and the forward walk starts after it, so it is
  // not yielded twice.
  std::optional<IndexNode> node = start;
  while (node && !IsSentinel(node->Key())) {
    bool stop = false;
    bool match = Matches(KeyText(node->Key()), collation, stop);
    if (stop)
      break;
    if (match)
      before.push_back(*node);
    node = indexer.GetNode(node->Prev(0));
  }
  // If the seek lands on "ab" among "aa", "ab", "ac" for "a%", before holds "ab", "aa" and is read
  // in reverse to give ascending order.
  if (Order == 1) {
    for (auto it = before.rbegin(); it != before.rend(); ++it)
      co_yield *it;
  }
  std::vector<IndexNode> after;
  node = indexer.GetNode(start.Next(0));
  while (node && !IsSentinel(node->Key())) {
    bool stop = false;
    bool match = Matches(KeyText(node->Key()), collation, stop);
    if (stop)
      break;
    // Ascending nodes are yielded as they are met; descending ones must all be collected first,
    // because the farthest is due first.
    if (Order == 1) {
      PageAddress next = node->Next(0);
      if (match)
        co_yield *node;
      node = indexer.GetNode(next);
      continue;
    }
    if (match)
      after.push_back(*node);
    node = indexer.GetNode(node->Next(0));
  }
  // In the same example this gives "ac", then "ab", "aa": before is already in descending order.
  if (Order != 1) {
    for (auto it = after.rbegin(); it != after.rend(); ++it)
      co_yield *it;
    for (IndexNode& earlier : before)
      co_yield earlier;
  }
}

}  // namespace docdb
