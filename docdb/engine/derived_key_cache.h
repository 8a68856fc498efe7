#pragma once
// Keys derived from a password and a salt, kept so that the many streams of one encrypted file
// derive their key once. An entry is found by SHA-256(password || salt) and holds only that
// digest and the key: the cache keeps no password. The salt's fixed size makes the digest's
// input unambiguous. It keeps at most `capacity` entries; the one used least recently goes first
// and its key is wiped. Thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <span>
#include <string_view>

namespace docdb {

class DerivedKeyCache {
 public:
  using Key = std::array<uint8_t, 32>;

  explicit DerivedKeyCache(size_t capacity);
  ~DerivedKeyCache();
  DerivedKeyCache(const DerivedKeyCache&) = delete;
  DerivedKeyCache& operator=(const DerivedKeyCache&) = delete;

  // The key of the pair: the cached one, or on a miss what `derive` gives (called without the
  // lock held; whatever it throws passes and nothing is cached). The caller wipes its copy.
  using Salt = std::span<const uint8_t, 16>;
  Key Get(std::string_view password, Salt salt, const std::function<Key()>& derive);

  // The cache every encrypted stream of the process shares.
  static DerivedKeyCache& Shared();

 private:
  using Digest = std::array<uint8_t, 32>;
  struct Entry {
    Digest digest;
    Key key;
  };

  size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently used first
};

}  // namespace docdb
