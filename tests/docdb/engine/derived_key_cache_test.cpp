// The derived-key cache: found by password and salt together, bounded, and never a way past
// the password check of an encrypted stream.
#include "docdb/engine/derived_key_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/aes_stream.h"
#include "docdb/engine/memory_stream.h"

namespace docdb {
namespace {

using Key = DerivedKeyCache::Key;
using Salt = std::array<uint8_t, 16>;

Salt MakeSalt(uint8_t fill) {
  Salt salt;
  salt.fill(fill);
  return salt;
}

// Counts derivations; each gives a key of its own.
struct Deriver {
  int calls = 0;
  Key operator()() {
    Key key{};
    key.fill(static_cast<uint8_t>(++calls));
    return key;
  }
};

TEST(DerivedKeyCacheTest, FoundOnlyByTheSamePasswordAndSalt) {
  DerivedKeyCache cache(8);
  Deriver deriver;
  auto get = [&](const std::string& password, const Salt& salt) {
    return cache.Get(password, salt, [&] { return deriver(); });
  };
  Key first = get("secret", MakeSalt(1));
  EXPECT_EQ(get("secret", MakeSalt(1)), first);
  EXPECT_EQ(deriver.calls, 1);

  struct Case {
    const char* name;
    std::string password;
    Salt salt;
  };
  const Case misses[] = {
      {"another salt", "secret", MakeSalt(2)},
      {"another password", "Secret", MakeSalt(1)},
      {"a longer password", "secret\x01", MakeSalt(1)},
      {"an empty password", "", MakeSalt(1)},
  };
  for (const Case& c : misses) {
    int before = deriver.calls;
    EXPECT_NE(get(c.password, c.salt), first) << c.name;
    EXPECT_EQ(deriver.calls, before + 1) << c.name;
  }
  EXPECT_EQ(get("secret", MakeSalt(1)), first);
  EXPECT_EQ(deriver.calls, 1 + static_cast<int>(std::size(misses)));
}

TEST(DerivedKeyCacheTest, KeepsTheMostRecentlyUsedUpToItsCapacity) {
  DerivedKeyCache cache(2);
  Deriver deriver;
  auto get = [&](uint8_t salt) {
    return cache.Get("pw", MakeSalt(salt), [&] { return deriver(); });
  };
  get(1);
  get(2);
  get(1);  // 2 is now the least recently used
  get(3);
  EXPECT_EQ(deriver.calls, 3);
  get(1);
  get(3);
  EXPECT_EQ(deriver.calls, 3);
  get(2);
  EXPECT_EQ(deriver.calls, 4);
}

TEST(DerivedKeyCacheTest, AFailedDerivationIsNotCached) {
  DerivedKeyCache cache(4);
  EXPECT_THROW(cache.Get("pw", MakeSalt(1), []() -> Key { throw std::runtime_error("no"); }),
               std::runtime_error);
  Deriver deriver;
  cache.Get("pw", MakeSalt(1), [&] { return deriver(); });
  EXPECT_EQ(deriver.calls, 1);
}

// A stream over a copy of `bytes` with the given password.
std::unique_ptr<AesStream> Open(const std::string& password, const std::vector<uint8_t>& bytes) {
  auto inner = std::make_unique<MemoryStream>();
  inner->Write(bytes.data(), static_cast<int>(bytes.size()));
  return std::make_unique<AesStream>(password, std::move(inner));
}

TEST(DerivedKeyCacheTest, CachedKeysLeaveThePasswordCheckIntact) {
  auto inner = std::make_unique<MemoryStream>();
  MemoryStream* file = inner.get();
  AesStream created("right", std::move(inner));
  std::vector<uint8_t> page(8192, 0x5A);
  created.SetPosition(0);
  created.Write(page.data(), static_cast<int>(page.size()));
  std::vector<uint8_t> bytes = file->Bytes();

  auto refused = [&](const std::string& password) {
    try {
      Open(password, bytes);
    } catch (const ZoltException& e) {
      return e.ErrorCode() == 217;
    }
    return false;
  };
  // The right key is cached now: a wrong password is still refused, and a wrong key cached
  // before does not refuse the right one.
  EXPECT_TRUE(refused("wrong"));
  std::unique_ptr<AesStream> stream = Open("right", bytes);
  std::vector<uint8_t> read(8192);
  stream->SetPosition(0);
  ASSERT_EQ(stream->Read(read.data(), 8192), 8192);
  EXPECT_EQ(read, page);
  EXPECT_TRUE(refused("Right"));
  EXPECT_TRUE(refused("wrong"));
}

}  // namespace
}  // namespace docdb
