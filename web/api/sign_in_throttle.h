#pragma once
// Failed sign-ins counted per account (its lower-cased e-mail) and per client address over the
// last 15 minutes. From 5 failures the account or address needs the captcha in every session;
// each further failure makes it wait 1 s, doubling up to 60 s, and its attempts are refused at
// once meanwhile. A success clears the account's count. Attempts still being verified count as
// failures toward the captcha, so that guesses sent at once cannot all pass before the first
// failure is known. Process-wide and thread-safe; at most
// `capacity` accounts and as many addresses are tracked, the longest untouched dropped first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "web/api/bounded_key_map.h"

namespace web {

class SignInThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kCaptchaAfter = 5;
  static constexpr std::chrono::minutes kWindow{15};
  static constexpr std::chrono::seconds kLongestWait{60};
  static constexpr size_t kCapacity = 10000;

  static SignInThrottle& Instance();
  // The refusal's text while an account or address waits.
  static std::string WaitMessage(int64_t seconds);
  explicit SignInThrottle(Clock clock = std::chrono::steady_clock::now,
                          size_t capacity = kCapacity);

  // Whole seconds, rounded up, until the account and the address may both try again; 0 now.
  int64_t SecondsToWait(const std::string& account, const std::string& address);
  bool NeedsCaptcha(const std::string& account, const std::string& address);
  // Counts an attempt as under way until EndAttempt; true when it needs the captcha (as
  // NeedsCaptcha, taken in the same step).
  bool BeginAttempt(const std::string& account, const std::string& address);
  void EndAttempt(const std::string& account, const std::string& address);

  // An attempt under way for the object's lifetime.
  class Attempt {
   public:
    Attempt(SignInThrottle& throttle, const std::string& account, const std::string& address)
        : throttle_(throttle),
          account_(account),
          address_(address),
          needs_captcha_(throttle.BeginAttempt(account, address)) {}
    ~Attempt() { throttle_.EndAttempt(account_, address_); }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    bool NeedsCaptcha() const { return needs_captcha_; }

   private:
    SignInThrottle& throttle_;
    const std::string account_;
    const std::string address_;
    const bool needs_captcha_;
  };
  // An empty account or address is not counted.
  void RecordFailure(const std::string& account, const std::string& address);
  void RecordSuccess(const std::string& account);

 private:
  struct Entry {
    std::deque<std::chrono::steady_clock::time_point> failures;
    std::chrono::steady_clock::time_point wait_until{};
    size_t under_way = 0;
  };

  int64_t SecondsToWaitLocked(BoundedKeyMap<Entry>& map, const std::string& key,
                              std::chrono::steady_clock::time_point now);
  size_t FailuresLocked(BoundedKeyMap<Entry>& map, const std::string& key,
                        std::chrono::steady_clock::time_point now);
  void RecordFailureLocked(BoundedKeyMap<Entry>& map, const std::string& key,
                           std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex lock_;
  BoundedKeyMap<Entry> accounts_;
  BoundedKeyMap<Entry> addresses_;
};

}  // namespace web
