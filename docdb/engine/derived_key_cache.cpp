#include "docdb/engine/derived_key_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Enough for the data, log and sort streams of every encrypted database a process keeps open;
// a miss costs only one more derivation.
constexpr size_t kSharedCapacity = 256;

std::array<uint8_t, 32> PairDigest(std::string_view password, DerivedKeyCache::Salt salt) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
      EVP_DigestUpdate(context.get(), salt.data(), salt.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw IOException("Key digest failed");
  }
  return digest;
}

}  // namespace

DerivedKeyCache::DerivedKeyCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

DerivedKeyCache::~DerivedKeyCache() {
  for (Entry& entry : entries_)
    OPENSSL_cleanse(entry.key.data(), entry.key.size());
}

DerivedKeyCache::Key DerivedKeyCache::Get(std::string_view password, Salt salt,
                                          const std::function<Key()>& derive) {
  Digest digest = PairDigest(password, salt);
  auto matches = [&](const Entry& entry) {
    return CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) == 0;
  };
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(), matches);
    if (found != entries_.end()) {
      entries_.splice(entries_.begin(), entries_, found);
      return found->key;
    }
  }
  Key key = derive();
  std::lock_guard lock(mutex_);
  // Another thread may have derived the same pair meanwhile; keep one entry.
  if (std::none_of(entries_.begin(), entries_.end(), matches)) {
    entries_.push_front(Entry{digest, key});
    if (entries_.size() > capacity_) {
      OPENSSL_cleanse(entries_.back().key.data(), entries_.back().key.size());
      entries_.pop_back();
    }
  }
  return key;
}

DerivedKeyCache& DerivedKeyCache::Shared() {
  static DerivedKeyCache cache(kSharedCapacity);
  return cache;
}

}  // namespace docdb
