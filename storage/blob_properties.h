#pragma once
// What a caller may set on an upload, and what a back end reports about a blob.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace storage {

enum class BlobSecurity : int32_t { Private = 0, Public = 1 };

using BlobMetadata = std::map<std::string, std::string>;

struct BlobProperties {
  BlobSecurity Security = BlobSecurity::Private;
  std::optional<std::string> ContentType;
  std::optional<std::string> ContentDisposition;
  std::optional<BlobMetadata> Metadata;
};

// A point in time with the offset it was given in (minutes east of UTC).
struct DateTimeOffset {
  std::chrono::system_clock::time_point Utc;
  int32_t OffsetMinutes = 0;
  bool operator==(const DateTimeOffset&) const = default;
};

struct BlobDescriptor {
  std::optional<std::string> ContentType;
  std::optional<std::string> ContentMD5;
  std::optional<std::string> ContentDisposition;
  std::optional<std::string> ETag;
  int64_t Length = 0;
  std::optional<DateTimeOffset> LastModified;
  BlobSecurity Security = BlobSecurity::Private;
  std::string Name;
  std::string Container;
  std::string Url;
  BlobMetadata Metadata;
};

}  // namespace storage
