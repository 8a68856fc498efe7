#pragma once
// The mailbox the Gmail restore rows back up and restore, as the fake's seed document takes a
// user: messages in threads of 1 to 12 (lengths drawn from a fixed seed, the last thread cut
// to the count), threads interleaved in time, each message an RFC 822 text message of 2 to
// 64 KiB with the headers of a reply chain (Date, Message-ID, In-Reply-To, References), in the
// inbox, some unread or under a user label.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace restore_bench {

struct MailboxFigures {
  int32_t messages = 0;
  int32_t threads = 0;
  int32_t longest_thread = 0;
  int64_t bytes = 0;
};

// One user of the seed document ({"users": [this]}).
nlohmann::json MailboxSeed(const std::string& email, int32_t messages, uint32_t seed,
                           MailboxFigures& figures);

}  // namespace restore_bench
