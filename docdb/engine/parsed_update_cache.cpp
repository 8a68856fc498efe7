#include "docdb/engine/parsed_update_cache.h"

namespace docdb {
namespace {

ParsedUpdate Bound(const ParsedUpdate& parsed, const BsonDocument& parameters) {
  return {parsed.Collection, parsed.Transform->WithParameters(parameters),
          parsed.Predicate ? parsed.Predicate->WithParameters(parameters) : nullptr};
}

}  // namespace

ParsedUpdateCache& ParsedUpdateCache::Shared() {
  static ParsedUpdateCache cache;
  return cache;
}

std::optional<ParsedUpdate> ParsedUpdateCache::Find(const std::string& text,
                                                    const BsonDocument& parameters) {
  if (text.size() > kMaxKeyLength)
    return std::nullopt;
  ParsedUpdate parsed;
  {
    std::lock_guard lock(mutex_);
    auto found = index_.find(text);
    if (found == index_.end())
      return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    parsed = found->second->second;
  }
  // Bound outside the lock: the held forms never change.
  return Bound(parsed, parameters);
}

void ParsedUpdateCache::Keep(const std::string& text, const ParsedUpdate& parsed) {
  if (text.size() > kMaxKeyLength)
    return;
  // The kept form holds a document of its own, never one a caller may change.
  ParsedUpdate own = Bound(parsed, BsonDocument());
  std::lock_guard lock(mutex_);
  if (index_.find(text) != index_.end())
    return;
  entries_.emplace_front(text, std::move(own));
  index_.emplace(entries_.front().first, entries_.begin());
  if (entries_.size() > kCapacity) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

size_t ParsedUpdateCache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace docdb
