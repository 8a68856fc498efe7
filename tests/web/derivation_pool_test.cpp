// The derivation queue: how many places it gives, that places come back however their holder
// ends, and that derivations from many threads at once come out right.
#include "web/crypto/derivation_pool.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "web/crypto/password_hash.h"

namespace web::derivation_pool_test {
namespace {

// Checks the pool's bookkeeping through its two steps: Enter hands out a place or nothing, and
// Derive on a held place takes one of the turns to compute a key. The pool holds its width plus
// its waiting places, and destroying a place gives it back. Tests therefore count places by
// entering until the pool refuses while they keep hold of what they got.
TEST(DerivationPoolTest, GivesItsWidthAndItsWaitingPlacesThenRefuses) {
  struct Case {
    size_t width;
    size_t max_waiting;
    size_t places;
  };
  // A pool of width 3 with 2 waiting gives 5 places. A width of 0 still gives one, so it counts as
  // 1.
  const std::vector<Case> cases = {{1, 0, 1}, {1, 4, 5}, {3, 2, 5}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " + " + std::to_string(c.max_waiting));
    DerivationPool pool(c.width, c.max_waiting);
    std::vector<DerivationPool::Place> taken;
    for (size_t i = 0; i < c.places; ++i) {
      std::optional<DerivationPool::Place> place = pool.Enter();
      ASSERT_TRUE(place) << "place " << i + 1;
      taken.push_back(std::move(*place));
    }
    EXPECT_FALSE(pool.Enter()) << "one more than it holds";
    taken.pop_back();
    EXPECT_TRUE(pool.Enter()) << "a place given back is given again";
  }
}

TEST(DerivationPoolTest, AMovedPlaceIsGivenBackOnce) {
  DerivationPool pool(1, 1);
  std::optional<DerivationPool::Place> first = pool.Enter();
  ASSERT_TRUE(first);
  {
    DerivationPool::Place moved = std::move(*first);
    // Destroys the moved-from place. Had it given something back, the pool of two would have room
    // for the third Enter below, which must fail.
    first.reset();
    std::optional<DerivationPool::Place> second = pool.Enter();
    ASSERT_TRUE(second) << "the moved-from place gave nothing back twice";
    EXPECT_FALSE(pool.Enter()) << "the moved place still holds its own";
  }
  EXPECT_TRUE(pool.Enter());
}

TEST(DerivationPoolTest, AFailedDerivationGivesItsTurnBack) {
  DerivationPool pool(1, 0);
  std::optional<DerivationPool::Place> place = pool.Enter();
  ASSERT_TRUE(place);
  EXPECT_THROW(place->Derive("password", "salt", 0, 32), std::invalid_argument);
  // With the only turn kept, this would never return.
  EXPECT_EQ(place->Derive("password", "salt", 1, 32), Pbkdf2Sha256("password", "salt", 1, 32));
}

TEST(DerivationPoolTest, ManyThreadsDeriveThroughFewTurns) {
  constexpr size_t kThreads = 12;
  // 2 turns and 10 waiting places make 12, so every thread gets a place while at most two derive
  // at once.
  DerivationPool pool(2, kThreads - 2);
  // Sized before the threads start, so each one writes its own element and needs no lock.
  std::vector<std::string> keys(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&pool, &keys, i] {
      std::optional<DerivationPool::Place> place = pool.Enter();
      // A thread without a place leaves its key empty, which the comparison after the joins
      // reports.
      if (place)
        keys[i] = place->Derive("password " + std::to_string(i), "salt", 2000, 32);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (size_t i = 0; i < kThreads; ++i)
    EXPECT_EQ(keys[i], Pbkdf2Sha256("password " + std::to_string(i), "salt", 2000, 32)) << i;
  std::vector<DerivationPool::Place> all;
  // Each place is moved into the vector to keep it taken. Dropped at the end of the round, it
  // would be free again and the loop would not end.
  while (std::optional<DerivationPool::Place> place = pool.Enter())
    all.push_back(std::move(*place));
  EXPECT_EQ(all.size(), kThreads) << "every place came back";
}

TEST(DerivationPoolTest, TheSharedPoolKeepsMostWorkersFree) {
  std::vector<DerivationPool::Place> all;
  while (std::optional<DerivationPool::Place> place = DerivationPool::Shared().Enter())
    all.push_back(std::move(*place));
  EXPECT_GE(all.size(), 2u);
  EXPECT_LE(all.size(), 8u) << "of the web server's 16 workers";
  // Callers that take no place of their own are refused as well.
  EXPECT_THROW(PasswordHash::Hash("Secret123"), DerivationPoolBusy);
  EXPECT_THROW(PasswordHash::Verify("Secret123", "", ""), DerivationPoolBusy);
  // The shared pool outlives this test, so its places must go back before others use it.
  all.clear();
  EXPECT_TRUE(DerivationPool::Shared().Enter());
}

}  // namespace
}  // namespace web::derivation_pool_test
