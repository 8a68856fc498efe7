/*
 * Converts Gmail labels and history records from JSON into structs, leaving absent members unset.
 * GmailHistory::FromJson owns the JSON it is given and takes it apart: message objects are moved
 * into GoogleJson::Read, either directly or through Changes, while ReadHistoryId parses the id.
 */
#include "google/gmail_types.h"

#include <charconv>

#include "google/google_json.h"

namespace google {
namespace {

// Moves the messages out of object, so the member is spent afterwards. A missing or non-array
// member gives nullopt, an empty array an empty list.
std::optional<std::vector<GmailHistoryChange>> Changes(records::JsonElement& object,
                                                       const char* member) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_array())
    return std::nullopt;
  std::vector<GmailHistoryChange> out;
  for (auto& item : *it) {
    // Entries that are not objects are dropped, so the list can be shorter than the array.
    if (!item.is_object())
      continue;
    GmailHistoryChange change;
    change.LabelIds = GoogleJson::OptStrings(item, "labelIds");
    auto message = item.find("message");
    if (message != item.end())
      change.Message = GoogleJson::Read<records::GmailMessage>(std::move(*message));
    out.push_back(std::move(change));
  }
  return out;
}

}  // namespace

std::optional<uint64_t> ReadHistoryId(const records::JsonElement& value) {
  if (value.is_number_unsigned())
    return value.get<uint64_t>();
  if (!value.is_string())
    return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Parsing stops at the first non-digit, so the end test is what refuses "12a". A number too big
  // for 64 bits sets ec, and a minus sign is refused because the target is unsigned.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return id;
}

GmailLabel GmailLabel::FromJson(const records::JsonElement& value) {
  GmailLabel label;
  if (!value.is_object())
    return label;
  label.Id = GoogleJson::OptString(value, "id");
  label.Name = GoogleJson::OptString(value, "name");
  label.Type = GoogleJson::OptString(value, "type");
  label.MessageListVisibility = GoogleJson::OptString(value, "messageListVisibility");
  label.LabelListVisibility = GoogleJson::OptString(value, "labelListVisibility");
  auto color = value.find("color");
  // A color object with neither colour still sets Color, with both its members unset.
  if (color != value.end() && color->is_object()) {
    label.Color = GmailLabelColor{GoogleJson::OptString(*color, "textColor"),
                                  GoogleJson::OptString(*color, "backgroundColor")};
  }
  label.MessagesTotal = GoogleJson::OptInt32(value, "messagesTotal");
  label.MessagesUnread = GoogleJson::OptInt32(value, "messagesUnread");
  label.ThreadsTotal = GoogleJson::OptInt32(value, "threadsTotal");
  label.ThreadsUnread = GoogleJson::OptInt32(value, "threadsUnread");
  return label;
}

GmailHistory GmailHistory::FromJson(records::JsonElement value) {
  GmailHistory history;
  if (!value.is_object())
    return history;
  if (auto id = value.find("id"); id != value.end())
    history.Id = ReadHistoryId(*id);
  if (auto messages = value.find("messages"); messages != value.end() && messages->is_array()) {
    history.Messages.emplace();
    for (auto& m : *messages)
      history.Messages->push_back(GoogleJson::Read<records::GmailMessage>(std::move(m)));
  }
  // The four calls read different members, so the moves in one do not disturb the next.
  history.MessagesAdded = Changes(value, "messagesAdded");
  history.MessagesDeleted = Changes(value, "messagesDeleted");
  history.LabelsAdded = Changes(value, "labelsAdded");
  history.LabelsRemoved = Changes(value, "labelsRemoved");
  return history;
}

}  // namespace google
