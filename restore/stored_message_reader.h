#pragma once
// Reads a stored Gmail message object's JSON into the message record. Its raw text is nearly all
// of it: a plain base64url one is cut out and set aside whole instead of going through the JSON
// reader character by character; the record is the one the full read gives, also for any other
// text, which takes the full read. Failures are those of the full read
// (records::JsonSerializer).
#include <optional>
#include <string_view>

#include "records/gmail_message.h"

namespace restore {

class StoredMessageReader {
 public:
  static std::optional<records::GmailMessage> Read(std::string_view text);
};

}  // namespace restore
