#pragma once
// The JSON forms of BlobProperties (written: compact, members in declaration order, absent
// members left out) and of BlobDescriptor (read: member names matched without regard to
// case, unknown members skipped, missing members keep their defaults).
#include <string>

#include "storage/blob_properties.h"

namespace storage {

class StorageJsonContext {
 public:
  static std::string Serialize(const BlobProperties& properties);
  // Throws std::invalid_argument for text that is not such an object.
  static BlobDescriptor DeserializeDescriptor(const std::string& json);
};

}  // namespace storage
