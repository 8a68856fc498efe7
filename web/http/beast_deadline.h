#pragma once
// One connection's deadline. Moving it costs a clock read: its one timer wakes at the deadline
// or every `tick` (the shortest limit), whichever is sooner, and once the deadline has passed it
// cancels the socket's pending operations. A cancelled socket, unlike a closed one, still
// carries the 408 answer. Used on the connection's strand only.
#include <chrono>
#include <memory>

#include "web/http/beast.h"

namespace web {

class BeastDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  BeastDeadline(boost::asio::ip::tcp::socket& socket, Clock::duration tick)
      : state_(std::make_shared<State>(socket, tick)) {
    Arm(state_, Clock::now() + tick);
  }
  ~BeastDeadline() {
    state_->alive = false;
    state_->timer.cancel();
  }
  BeastDeadline(const BeastDeadline&) = delete;
  BeastDeadline& operator=(const BeastDeadline&) = delete;

  void ExpiresAfter(Clock::duration limit) {
    state_->expired = false;
    state_->deadline = Clock::now() + limit;
    // Only a deadline sooner than the timer's next wake needs the timer moved.
    if (state_->deadline < state_->wake)
      Arm(state_, state_->deadline);
  }
  // True once the deadline has passed.
  bool Expired() const { return state_->expired || Clock::now() >= state_->deadline; }

 private:
  struct State {
    State(boost::asio::ip::tcp::socket& s, Clock::duration t)
        : socket(s), timer(s.get_executor()), tick(t), deadline(Clock::time_point::max()) {}
    boost::asio::ip::tcp::socket& socket;
    boost::asio::steady_timer timer;
    Clock::duration tick;
    Clock::time_point deadline;
    Clock::time_point wake;
    bool expired = false;
    bool alive = true;
  };

  static void Arm(const std::shared_ptr<State>& state, Clock::time_point wake) {
    state->wake = wake;
    state->timer.expires_at(wake);
    state->timer.async_wait([state](boost::system::error_code ec) {
      if (ec || !state->alive)
        return;
      Clock::time_point now = Clock::now();
      if (now >= state->deadline) {
        state->expired = true;
        boost::system::error_code ignored;
        state->socket.cancel(ignored);
        Arm(state, now + state->tick);
      } else {
        Arm(state, std::min(state->deadline, now + state->tick));
      }
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace web
