/*
 * Joins a contact's resource name and etag into its version key.
 */
#include "catalogue/contact_data.h"

namespace catalogue {

std::string ContactData::UniqueIndexed() const {
  return ResourceName.value_or(std::string()) + Etag.value_or(std::string());
}

}  // namespace catalogue
