/*
 * A list ordered by use owns the entries and a hash index finds them by text; one mutex guards
 * both, and a hit in Get or Put moves the entry to the front.
 */
#include "docdb/document/bson_expression_cache.h"

namespace docdb {

EvaluatorPtr BsonExpressionCache::Get(const std::string& source) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(source);
  if (found == index_.end())
    return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

EvaluatorPtr BsonExpressionCache::Put(const std::string& source, EvaluatorPtr form) {
  if (source.size() > kMaxKeyLength)
    return form;
  std::lock_guard lock(mutex_);
  auto found = index_.find(source);
  if (found != index_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
  }
  entries_.emplace_front(source, std::move(form));
  // The key views the string inside the list node, which splice leaves in place.
  index_.emplace(entries_.front().first, entries_.begin());
  if (entries_.size() > kCapacity) {
    // The index entry goes first, since its key views the string that pop_back frees.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  return entries_.front().second;
}

size_t BsonExpressionCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace docdb
