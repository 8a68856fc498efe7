/*
 * Runs both texts together: people/c1 and e5 give people/c1e5.
 */
#include "catalogue/snapshot_contact.h"

namespace catalogue {

std::string SnapshotContact::UniqueIndexed() const {
  return ResourceName.value_or(std::string()) + Etag.value_or(std::string());
}

}  // namespace catalogue
