#include "web/crypto/derivation_pool.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "web/crypto/password_hash.h"

namespace web {
namespace {

// The web server runs its handlers on 16 workers; derivations, running or waiting, may hold
// half of them.
constexpr size_t kDerivationWorkerShare = 8;
constexpr size_t kWaitingPerTurn = 4;

// The cores this process may run on: a server pinned to two cores of a larger machine must
// keep one of them for its connections.
size_t DerivationCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

DerivationPool::Place::~Place() {
  if (!pool_)
    return;
  std::lock_guard<std::mutex> hold(pool_->lock_);
  --pool_->places_;
}

std::string DerivationPool::Place::Derive(std::string_view password, std::string_view salt,
                                          int rounds, size_t length) {
  {
    std::unique_lock<std::mutex> hold(pool_->lock_);
    pool_->turn_freed_.wait(hold, [this] { return pool_->deriving_ < pool_->width_; });
    ++pool_->deriving_;
  }
  struct TurnEnd {
    DerivationPool& pool;
    ~TurnEnd() {
      {
        std::lock_guard<std::mutex> hold(pool.lock_);
        --pool.deriving_;
      }
      pool.turn_freed_.notify_one();
    }
  } turn_end{*pool_};
  return Pbkdf2Sha256(password, salt, rounds, length);
}

DerivationPool::DerivationPool(size_t width, size_t max_waiting)
    : width_(std::max<size_t>(1, width)), max_waiting_(max_waiting) {}

DerivationPool& DerivationPool::Shared() {
  static DerivationPool pool = [] {
    const size_t width = std::clamp<size_t>(DerivationCores() / 2, 1, kDerivationWorkerShare);
    return DerivationPool(width, std::min(kWaitingPerTurn * width, kDerivationWorkerShare - width));
  }();
  return pool;
}

std::optional<DerivationPool::Place> DerivationPool::Enter() {
  std::lock_guard<std::mutex> hold(lock_);
  if (places_ >= width_ + max_waiting_)
    return std::nullopt;
  ++places_;
  return Place(this);
}

}  // namespace web
