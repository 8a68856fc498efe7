// The shared key/value store: defaults for absent keys, expiry seen by readers before any
// purge, the two halves under one raw key, and use after disposal.
#include "catalogue/ruv_key_val_storage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace catalogue {
namespace {

using namespace std::chrono;

// Time that moves only when a test moves it. The reader keeps a pointer to this object, so the
// clock must be declared before the store and so outlive it.
struct ManualClock {
  system_clock::time_point now = system_clock::time_point(hours(24 * 365 * 50));
  RuvKeyValStorage::Clock Reader() {
    return [this] { return now; };
  }
};

TEST(RuvKeyValStorageTest, PermanentHalfDefaultsAndReplacement) {
  ManualClock clock;
  RuvKeyValStorage store(clock.Reader());
  // An absent key reads as the type's default, so only Exists can tell it from a stored 0.
  EXPECT_EQ(store.Get<int64_t>(RuvVariables::NextBackupTimes, "a.com"), 0);
  EXPECT_FALSE(store.Exists(RuvVariables::NextBackupTimes, "a.com"));
  EXPECT_TRUE(store.Set<int64_t>(RuvVariables::NextBackupTimes, "a.com", 42));
  EXPECT_EQ(store.Get<int64_t>(RuvVariables::NextBackupTimes, "a.com"), 42);
  EXPECT_FALSE(store.Exists(RuvVariables::NextBackupTimes, "A.com"));

  auto warning = std::make_shared<std::string>("low disk");
  EXPECT_TRUE(store.Set(RuvVariables::LowDiskSpaceWarning, "", warning));
  // A null pointer is refused and the value already stored stays, as the next check shows.
  EXPECT_FALSE(store.Set(RuvVariables::LowDiskSpaceWarning, "", std::shared_ptr<std::string>()));
  EXPECT_EQ(store.Get<std::shared_ptr<std::string>>(RuvVariables::LowDiskSpaceWarning, ""),
            warning);
  // A present value read as the wrong type throws; the default is for absent keys only.
  EXPECT_THROW(store.Get<int64_t>(RuvVariables::LowDiskSpaceWarning, ""), std::bad_any_cast);
  EXPECT_EQ(RuvKeyValStorage::BuildKey(RuvVariables::AllDomains, ""), "AllDomains:");
  EXPECT_EQ(RuvKeyValStorage::BuildKey(RuvVariables::NextBackupTimes, "x"), "NextBackupTimes:x");
}

TEST(RuvKeyValStorageTest, ExpiringHalf) {
  ManualClock clock;
  RuvKeyValStorage store(clock.Reader());
  auto token = std::make_shared<std::string>("reset-token");
  EXPECT_FALSE(store.SetEx("", token, 7200));
  EXPECT_TRUE(store.SetEx("reset:1", token, 7200));
  // An entry dies only once the clock is past its expiry: at 7200 seconds it is still readable, at
  // 7201 it is gone.
  clock.now += seconds(7200);
  EXPECT_EQ(store.Get<std::string>("reset:1"), token);  // not yet strictly past
  clock.now += seconds(1);
  EXPECT_EQ(store.Get<std::string>("reset:1"), nullptr);

  // A raw key in both halves falls back to the permanent value once the expiring one dies.
  auto list = std::make_shared<std::string>("domains");
  store.Set(RuvVariables::AllDomains, "", list);
  // The raw key that BuildKey makes of AllDomains and an empty key, so both halves now hold a
  // value under it. The expiring one is read first.
  store.SetEx("AllDomains:", std::make_shared<std::string>("fresh"), 10);
  EXPECT_EQ(*store.Get<std::string>("AllDomains:"), "fresh");
  clock.now += seconds(11);
  EXPECT_EQ(store.Get<std::string>("AllDomains:"), list);

  store.SetEx("only-expiring", token, 10);
  EXPECT_TRUE(store.Del("only-expiring"));
  // Del returns true only when it removed something, so a repeat gives false.
  EXPECT_FALSE(store.Del("only-expiring"));
  EXPECT_FALSE(store.Del(""));
}

TEST(RuvKeyValStorageTest, PurgeDropsDeadEntriesOnly) {
  ManualClock clock;
  RuvKeyValStorage store(clock.Reader());
  store.SetEx("short", std::make_shared<int>(1), 5);
  store.SetEx("long", std::make_shared<int>(2), 500);
  clock.now += seconds(6);
  store.CleanupExpiredItems();
  // Asked through Del, because Get would hide a dead entry even if the purge had left it in place.
  EXPECT_FALSE(store.Del("short"));
  EXPECT_TRUE(store.Del("long"));
}

TEST(RuvKeyValStorageTest, DisposedStoreRefusesUse) {
  RuvKeyValStorage store;
  store.Dispose();
  // A second disposal must do nothing, neither throw nor hang.
  store.Dispose();
  EXPECT_THROW(store.Exists(RuvVariables::AllUsers, ""), ObjectDisposedException);
  EXPECT_THROW(store.Set<int>(RuvVariables::AllUsers, "", 1), ObjectDisposedException);
  EXPECT_THROW(store.Get<int>("k"), ObjectDisposedException);
  try {
    store.Del("k");
  } catch (const ObjectDisposedException& e) {
    EXPECT_EQ(e.ObjectName(), "RuvKeyValStorage");
  }
}

// Readers, writers and the purge at once; under ThreadSanitizer this finds any unguarded access.
TEST(RuvKeyValStorageTest, ConcurrentCallersAndThePurgeShareTheStore) {
  // The short interval lets the purge run many times while the threads are busy.
  RuvKeyValStorage store(system_clock::now, milliseconds(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&store, t] {
      // Six threads share three keys, so two threads contend for each.
      std::string key = "k" + std::to_string(t % 3);
      for (int i = 0; i < 2000; ++i) {
        store.Set<int64_t>(RuvVariables::NextBackupTimes, key, i);
        // The lifetime alternates between 0 and 1 second, which gives the purge entries to drop
        // while others are still live.
        store.SetEx(key, std::make_shared<int>(i), i % 2);
        store.Get<int>(key);
        store.Get<int64_t>(RuvVariables::NextBackupTimes, key);
        if (i % 7 == 0)
          store.Del(key);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  store.CleanupExpiredItems();
  // Del was given the raw key "k0", but the permanent value lies under "NextBackupTimes:k0", so no
  // thread removed it.
  EXPECT_TRUE(store.Exists(RuvVariables::NextBackupTimes, "k0"));
}

}  // namespace
}  // namespace catalogue
