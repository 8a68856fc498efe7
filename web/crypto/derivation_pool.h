#pragma once
// Where password derivations queue. At most `width` derive at once and at most `max_waiting`
// more may hold a place meanwhile; beyond that a place is refused at once, so that a flood of
// sign-ins ties up a bounded share of the server's workers. A request takes its place before
// anything it could not undo (a spent captcha, a used reset key) and derives under it as often
// as it needs. Thread-safe.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

class DerivationPool {
 public:
  static constexpr const char* kBusyMessage = "The server is busy; try again in a few seconds.";

  // One request's place in the queue, given back when destroyed.
  class Place {
   public:
    Place(Place&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place();

    // `length` bytes of PBKDF2-HMAC-SHA256, once one of the pool's turns is free.
    std::string Derive(std::string_view password, std::string_view salt, int rounds, size_t length);

   private:
    friend class DerivationPool;
    explicit Place(DerivationPool* pool) : pool_(pool) {}

    DerivationPool* pool_;
  };

  DerivationPool(size_t width, size_t max_waiting);
  // The process's pool: half the cores it may run on, and a queue that keeps half of the web
  // server's workers free of derivations.
  static DerivationPool& Shared();

  // None when `width` + `max_waiting` places are taken.
  std::optional<Place> Enter();

 private:
  const size_t width_;
  const size_t max_waiting_;
  std::mutex lock_;
  std::condition_variable turn_freed_;
  size_t places_ = 0;
  size_t deriving_ = 0;
};

// For callers that do not take their place first: the queue was full.
class DerivationPoolBusy : public std::runtime_error {
 public:
  DerivationPoolBusy() : std::runtime_error(DerivationPool::kBusyMessage) {}
};

}  // namespace web
