#include "restore/stored_message_reader.h"

#include <algorithm>
#include <exception>
#include <string>

#include "records/google_backup_json.h"
#include "records/json_reader.h"
#include "records/json_serializer.h"

namespace restore {
namespace {

// Quotes inside a JSON string are escaped: in valid text this is a member name and the opening
// quote of its string value.
constexpr std::string_view kRawMember = "\"raw\":\"";

bool IsBase64UrlText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '=';
  });
}

std::optional<records::GmailMessage> FullRead(std::string_view text) {
  return records::JsonSerializer::Deserialize<records::GmailMessage>(
      text, records::GoogleBackupJson::GetTypeInfo<records::GmailMessage>());
}

// The record with the raw text at [begin, end) of `text` set aside; none where the full read
// must decide.
std::optional<records::GmailMessage> ReadWithoutRaw(std::string_view text, size_t begin,
                                                    size_t end) {
  std::string rest;
  rest.reserve(text.size() - (end - begin));
  rest.append(text.substr(0, begin)).append(text.substr(end));
  std::optional<records::GmailMessage> message;
  try {
    message = FullRead(rest);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Only the top level's member may take it: a nested one leaves the top's raw text unset.
  if (!message || !message->Raw || !message->Raw->empty())
    return std::nullopt;
  message->Raw = std::string(text.substr(begin, end - begin));
  return message;
}

}  // namespace

std::optional<records::GmailMessage> StoredMessageReader::Read(std::string_view text) {
  const size_t at = text.find(kRawMember);
  if (at == std::string_view::npos || text.size() > records::JsonReader::kMaxTextBytes ||
      text.find(kRawMember, at + 1) != std::string_view::npos)
    return FullRead(text);
  const size_t begin = at + kRawMember.size();
  const size_t end = text.find('"', begin);
  if (end == std::string_view::npos || !IsBase64UrlText(text.substr(begin, end - begin)))
    return FullRead(text);
  if (std::optional<records::GmailMessage> message = ReadWithoutRaw(text, begin, end))
    return message;
  return FullRead(text);
}

}  // namespace restore
