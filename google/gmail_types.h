#pragma once
// The Gmail API v1 resources that the Gmail wrapper hands out besides messages: labels and
// history records, read from Google's answers. Members absent in the answer stay none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/gmail_message.h"
#include "records/json_element.h"

namespace google {

struct GmailLabelColor {
  std::optional<std::string> TextColor;
  std::optional<std::string> BackgroundColor;
};

struct GmailLabel {
  std::optional<std::string> Id;
  std::optional<std::string> Name;
  std::optional<std::string> Type;  // "system" or "user"
  std::optional<std::string> MessageListVisibility;
  std::optional<std::string> LabelListVisibility;
  std::optional<GmailLabelColor> Color;
  std::optional<int32_t> MessagesTotal;
  std::optional<int32_t> MessagesUnread;
  std::optional<int32_t> ThreadsTotal;
  std::optional<int32_t> ThreadsUnread;

  static GmailLabel FromJson(const records::JsonElement& value);
};

// One message of a history change; LabelIds are the labels added or removed, for label changes.
struct GmailHistoryChange {
  records::GmailMessage Message;
  std::optional<std::vector<std::string>> LabelIds;
};

struct GmailHistory {
  std::optional<uint64_t> Id;
  std::optional<std::vector<records::GmailMessage>> Messages;
  std::optional<std::vector<GmailHistoryChange>> MessagesAdded;
  std::optional<std::vector<GmailHistoryChange>> MessagesDeleted;
  std::optional<std::vector<GmailHistoryChange>> LabelsAdded;
  std::optional<std::vector<GmailHistoryChange>> LabelsRemoved;

  static GmailHistory FromJson(records::JsonElement value);
};

// A history id as Google writes it (a decimal string, or a number); none when absent or bad.
std::optional<uint64_t> ReadHistoryId(const records::JsonElement& value);

}  // namespace google
