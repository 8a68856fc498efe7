#pragma once
// The finished answers of the inline handler (the embedded static files), kept so that the same
// request is answered again from its prepared bytes. Such an answer depends on nothing but the
// method, the target, the HTTP version, whether gzip is accepted and whether the connection is
// TLS, which together make its key. Only GET and HEAD targets without a query or an escape are
// kept, and only so many, so that no client can make the cache grow.
#include <array>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "web/http/prepared_answer.h"

namespace web {

class InlineAnswerKey {
 public:
  InlineAnswerKey(std::string_view method, int version, bool accepts_gzip, bool secure,
                  std::string_view target);
  // False for requests whose answers are never kept.
  bool Usable() const { return size_ > 0; }
  std::string_view Text() const { return {text_.data(), size_}; }

 private:
  static constexpr size_t kLongestTarget = 256;
  std::array<char, kLongestTarget + 4> text_{};
  size_t size_ = 0;
};

class InlineAnswerCache {
 public:
  static constexpr size_t kMaxAnswers = 1024;
  static constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

  // Null when this key's answer is not kept. The answer lives as long as the cache.
  const PreparedAnswer* Find(const InlineAnswerKey& key) const;
  // Keeps a copy of the answer unless the cache is full or holds that key already.
  void Keep(const InlineAnswerKey& key, const PreparedAnswer& answer);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, std::unique_ptr<const PreparedAnswer>, Hash, std::equal_to<>>
      answers_;
  size_t body_bytes_ = 0;
};

}  // namespace web
