// The bulkhead's asynchronous bodies: one slot count with Execute, arrival order, cancelled
// bodies leaving the queue while every slot is held, errors in the futures, and destruction
// with bodies still running and waiting.
#include "host/bulkhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/operation_canceled_exception.h"

namespace bulkhead_test {

using host::Bulkhead;
using host::OperationCanceledException;

// Bodies that hold their slot until Release.
class Blocker {
 public:
  std::function<void()> Body() {
    return [this] {
      started_.count_down();
      release_.wait();
    };
  }
  void AwaitStarted() { started_.wait(); }
  void Release() { release_.count_down(); }

 private:
  std::latch started_{1};
  std::latch release_{1};
};

// Highest number of bodies seen at once.
class Concurrency {
 public:
  void Enter() {
    int now = ++running_;
    for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
  }
  void Leave() { --running_; }
  int Most() const { return most_; }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
};

class ThreadIds {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ids_.insert(std::this_thread::get_id());
  }
  std::set<std::thread::id> Get() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::set<std::thread::id> ids_;
};

TEST(BulkheadTest, SubmittedBodiesStartInArrivalOrder) {
  Bulkhead bulkhead(1);
  Blocker blocker;
  auto held = bulkhead.SubmitAsync(blocker.Body());
  blocker.AwaitStarted();
  std::vector<int> order;  // one slot: the bodies never overlap
  std::vector<std::shared_future<void>> futures;
  for (int i = 0; i < 100; ++i)
    futures.push_back(bulkhead.SubmitAsync([&order, i] { order.push_back(i); }));
  blocker.Release();
  for (auto& f : futures)
    f.get();
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i)
    expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(BulkheadTest, ManyBodiesRunExactlyItsNumberAtOnceOnReusedThreads) {
  constexpr int kSlots = 4, kBodies = 2000;
  Bulkhead bulkhead(kSlots);
  std::latch all_slots_busy(kSlots);  // the first four only go on together
  std::atomic<int> entered{0}, done{0};
  Concurrency concurrency;
  ThreadIds threads;
  std::vector<std::shared_future<void>> futures;
  for (int i = 0; i < kBodies; ++i) {
    futures.push_back(bulkhead.SubmitAsync([&] {
      concurrency.Enter();
      threads.Add();
      if (entered++ < kSlots)
        all_slots_busy.arrive_and_wait();
      concurrency.Leave();
      ++done;
    }));
  }
  for (auto& f : futures)
    f.get();
  EXPECT_EQ(done, kBodies);
  EXPECT_EQ(concurrency.Most(), kSlots);
  EXPECT_LE(threads.Get().size(), static_cast<size_t>(kSlots)) << "a thread per body";
  EXPECT_FALSE(threads.Get().contains(std::this_thread::get_id()));
}

TEST(BulkheadTest, ExecuteAndSubmitAsyncShareTheSlots) {
  constexpr int kSlots = 3, kEach = 300;
  Bulkhead bulkhead(kSlots);
  Concurrency concurrency;
  auto body = [&] {
    concurrency.Enter();
    concurrency.Leave();
  };
  std::vector<std::shared_future<void>> futures;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        bulkhead.Execute(body);
    });
  }
  for (int i = 0; i < 4 * kEach; ++i)
    futures.push_back(bulkhead.SubmitAsync(body));
  for (auto& c : callers)
    c.join();
  for (auto& f : futures)
    f.get();
  EXPECT_LE(concurrency.Most(), kSlots);
}

TEST(BulkheadTest, ExecuteWaitsBehindAQueuedBody) {
  Bulkhead bulkhead(1);
  Blocker blocker;
  auto held = bulkhead.SubmitAsync(blocker.Body());
  blocker.AwaitStarted();
  std::atomic<bool> queued_ran{false};
  auto queued = bulkhead.SubmitAsync([&] { queued_ran = true; });
  std::atomic<bool> execute_saw_queued{false};
  std::thread caller([&] { bulkhead.Execute([&] { execute_saw_queued = queued_ran.load(); }); });
  blocker.Release();
  caller.join();
  EXPECT_TRUE(execute_saw_queued) << "Execute went before the body queued earlier";
  // And the other way round: a body waits for the slot an Execute holds.
  std::latch executing(1), release(1);
  std::atomic<bool> execute_done{false};
  std::thread holder([&] {
    bulkhead.Execute([&] {
      executing.count_down();
      release.wait();
      execute_done = true;
    });
  });
  executing.wait();
  std::atomic<bool> body_saw_execute_done{false};
  auto after = bulkhead.SubmitAsync([&] { body_saw_execute_done = execute_done.load(); });
  release.count_down();
  after.get();
  holder.join();
  EXPECT_TRUE(body_saw_execute_done) << "a body ran in a slot Execute held";
}

// Cancelled while waiting, or already cancelled when submitted: either way the body runs at
// once though every slot stays held, on a thread of the bulkhead's, and sees its token fired.
TEST(BulkheadTest, CancelledQueuedBodiesRunAtOnceWhileEverySlotIsHeld) {
  for (bool cancel_before_submit : {false, true}) {
    SCOPED_TRACE(cancel_before_submit ? "cancelled before submit" : "cancelled while queued");
    constexpr int kSlots = 2, kCancelled = 5000, kKept = 50;
    Bulkhead bulkhead(kSlots);
    Blocker blockers[kSlots];
    std::vector<std::shared_future<void>> holders;
    for (Blocker& b : blockers) {
      holders.push_back(bulkhead.SubmitAsync(b.Body()));
      b.AwaitStarted();
    }
    std::stop_source run;
    if (cancel_before_submit)
      run.request_stop();
    std::atomic<int> saw_stop{0};
    ThreadIds threads;
    std::mutex kept_mutex;
    std::vector<int> kept_order;  // two slots: in any order
    std::vector<std::shared_future<void>> cancelled, kept;
    for (int i = 0; i < kCancelled; ++i) {
      std::stop_token token = run.get_token();
      cancelled.push_back(bulkhead.SubmitAsync(
          [&, token] {
            threads.Add();
            if (token.stop_requested())
              ++saw_stop;
          },
          token));
      if (i % (kCancelled / kKept) == 0) {
        int k = static_cast<int>(kept.size());
        kept.push_back(bulkhead.SubmitAsync([&, k] {
          std::lock_guard lock(kept_mutex);
          kept_order.push_back(k);
        }));
      }
    }
    run.request_stop();
    for (auto& f : cancelled)
      f.get();
    EXPECT_EQ(saw_stop, kCancelled);
    std::set<std::thread::id> ids = threads.Get();
    EXPECT_FALSE(ids.contains(std::this_thread::get_id())) << "ran in the canceller's thread";
    EXPECT_LE(ids.size(), static_cast<size_t>(kSlots)) << "a thread per cancelled body";
    EXPECT_TRUE(kept_order.empty()) << "a body without a fired token passed the held slots";
    for (Blocker& b : blockers)
      b.Release();
    for (auto& f : kept)
      f.get();
    EXPECT_EQ(kept_order.size(), kept.size());
  }
}

TEST(BulkheadTest, ABodysErrorEndsInItsFutureAndFreesTheSlot) {
  Bulkhead bulkhead(1);
  auto failed = bulkhead.SubmitAsync([] { throw std::runtime_error("task failed"); });
  auto next = bulkhead.SubmitAsync([] {});
  try {
    failed.get();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  next.get();
  std::stop_source stop;
  stop.request_stop();
  auto cancelled =
      bulkhead.SubmitAsync([] { throw OperationCanceledException(); }, stop.get_token());
  EXPECT_THROW(cancelled.get(), OperationCanceledException);
}

// The destructor waits for the running body; the waiting one never starts, its future holds
// the cancellation, and its token firing later reaches nothing; a body submitted by the running
// one meanwhile is refused the same way.
TEST(BulkheadTest, DestructionWaitsForRunningBodiesAndDropsWaitingOnes) {
  auto bulkhead = std::make_unique<Bulkhead>(1);
  std::latch running(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running_finished{false};
  std::shared_future<void> late;
  Bulkhead* raw = bulkhead.get();
  auto first = bulkhead->SubmitAsync([&] {
    running.count_down();
    released.wait();
    late = raw->SubmitAsync([] { ADD_FAILURE() << "submitted during destruction and ran"; });
    running_finished = true;
  });
  running.wait();
  std::stop_source waiting_stop;
  std::atomic<bool> waiting_ran{false};
  auto waiting = bulkhead->SubmitAsync([&] { waiting_ran = true; }, waiting_stop.get_token());
  // The waiting body's future ends only once the destructor has begun; then the running body
  // may go on.
  std::thread releaser([&] {
    waiting.wait();
    release.set_value();
  });
  bulkhead.reset();
  releaser.join();
  EXPECT_TRUE(running_finished) << "the destructor did not wait for the running body";
  EXPECT_NO_THROW(first.get());
  EXPECT_FALSE(waiting_ran);
  EXPECT_THROW(waiting.get(), OperationCanceledException);
  EXPECT_THROW(late.get(), OperationCanceledException);
  waiting_stop.request_stop();
}

// Submitters, cancellers and bodies on many threads at once: every future ends, bodies without a
// token never exceed the slots. Meant for the thread sanitizer as much as for the result.
TEST(BulkheadTest, ConcurrentSubmitAndCancelEndsEveryBody) {
  constexpr int kSlots = 3, kThreads = 6, kEach = 400;
  Bulkhead bulkhead(kSlots);
  Concurrency plain;
  std::atomic<int> ran{0};
  std::vector<std::thread> submitters;
  std::mutex futures_mutex;
  std::vector<std::shared_future<void>> futures;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      std::vector<std::stop_source> sources(8);
      for (int i = 0; i < kEach; ++i) {
        std::shared_future<void> f;
        if (i % 2 == 0) {
          f = bulkhead.SubmitAsync([&] {
            plain.Enter();
            ++ran;
            plain.Leave();
          });
        } else {
          f = bulkhead.SubmitAsync([&] { ++ran; }, sources[i % 8].get_token());
        }
        if (i % 50 == 49)
          sources[(i / 50 + t) % 8].request_stop();
        std::lock_guard lock(futures_mutex);
        futures.push_back(f);
      }
    });
  }
  for (auto& s : submitters)
    s.join();
  for (auto& f : futures)
    f.get();
  EXPECT_EQ(ran, kThreads * kEach);
  EXPECT_LE(plain.Most(), kSlots);
}

}  // namespace bulkhead_test
