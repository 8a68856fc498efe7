#pragma once
// A contact of a contact snapshot. Plain data; its key (resource name and etag run together)
// names one version of the contact.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

class SnapshotContact {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText ResourceName;
  OptionalText Etag;
  TextList GroupIDs;
  OptionalText DisplayName;
  OptionalText Email;
  OptionalText Photo;
  OptionalText Summary;

  // ResourceName + Etag without separator; absent texts count as empty.
  std::string UniqueIndexed() const;
};

}  // namespace catalogue
