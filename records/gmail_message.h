#pragma once
// The stored form of one Gmail message (Gmail API v1 Message) with its MIME part tree, headers,
// bodies and classification labels. A message downloaded in the raw format carries only "raw"
// (RFC 2822, base64url as Google sent it) and its ids, labels and counters; "raw" and "data" are
// kept exactly as received. Every member may be absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

struct ClassificationLabelFieldValue {
  std::optional<std::string> FieldId;
  std::optional<std::string> Selection;
  std::optional<std::string> ETag;

  bool operator==(const ClassificationLabelFieldValue&) const = default;
};

struct ClassificationLabelValue {
  std::optional<std::vector<ClassificationLabelFieldValue>> Fields;
  std::optional<std::string> LabelId;
  std::optional<std::string> ETag;

  bool operator==(const ClassificationLabelValue&) const = default;
};

struct MessagePartBody {
  std::optional<std::string> AttachmentId;
  std::optional<std::string> Data;  // base64url as delivered
  std::optional<int32_t> Size;
  std::optional<std::string> ETag;

  bool operator==(const MessagePartBody&) const = default;
};

struct MessagePartHeader {
  std::optional<std::string> Name;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const MessagePartHeader&) const = default;
};

struct MessagePart {
  std::optional<MessagePartBody> Body;
  std::optional<std::string> Filename;
  std::optional<std::vector<MessagePartHeader>> Headers;  // in message order, repeats kept
  std::optional<std::string> MimeType;
  std::optional<std::string> PartId;
  std::optional<std::vector<MessagePart>> Parts;
  std::optional<std::string> ETag;

  bool operator==(const MessagePart&) const = default;
};

struct GmailMessage {
  std::optional<std::vector<ClassificationLabelValue>> ClassificationLabelValues;
  std::optional<uint64_t> HistoryId;
  std::optional<std::string> Id;
  std::optional<int64_t> InternalDate;  // milliseconds since the Unix epoch
  std::optional<std::vector<std::string>> LabelIds;
  std::optional<MessagePart> Payload;
  std::optional<std::string> Raw;  // RFC 2822, base64url as delivered
  std::optional<int32_t> SizeEstimate;
  std::optional<std::string> Snippet;
  std::optional<std::string> ThreadId;
  std::optional<std::string> ETag;

  bool operator==(const GmailMessage&) const = default;
};

}  // namespace records
