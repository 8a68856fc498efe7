/*
 * Builds the text key of a request and keeps prepared answers under it. Lookups share the lock and
 * insertions hold it alone. No entry is replaced or removed here, so the pointer Find returns
 * stays good after its lock is released.
 */
#include "web/http/inline_answer_cache.h"

#include <cstring>
#include <mutex>

namespace web {

InlineAnswerKey::InlineAnswerKey(std::string_view method, int version, bool accepts_gzip,
                                 bool secure, std::string_view target) {
  if ((method != "GET" && method != "HEAD") || target.empty() || target.size() > kLongestTarget ||
      target.find_first_of("?%") != std::string_view::npos)
    return;
  // One letter tells GET from HEAD. GET /a.js over HTTP/1.1 with gzip and TLS becomes "G1zs/a.js".
  text_[0] = method[0];
  text_[1] = version == 10 ? '0' : '1';
  text_[2] = accepts_gzip ? 'z' : '-';
  text_[3] = secure ? 's' : '-';
  std::memcpy(text_.data() + 4, target.data(), target.size());
  size_ = target.size() + 4;
}

const PreparedAnswer* InlineAnswerCache::Find(const InlineAnswerKey& key) const {
  std::shared_lock hold(lock_);
  auto it = answers_.find(key.Text());
  return it == answers_.end() ? nullptr : it->second.get();
}

void InlineAnswerCache::Keep(const InlineAnswerKey& key, const PreparedAnswer& answer) {
  std::unique_lock hold(lock_);
  // The key is looked up again because two threads may both have missed it before either stored
  // its answer.
  if (answers_.size() >= kMaxAnswers || body_bytes_ + answer.Body().size() > kMaxBodyBytes ||
      answers_.find(key.Text()) != answers_.end())
    return;
  body_bytes_ += answer.Body().size();
  answers_.emplace(std::string(key.Text()), std::make_unique<const PreparedAnswer>(answer));
}

}  // namespace web
