#include "restore/landed_index.h"

namespace restore {

void LandedIndex::NoteConfirmed(const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  ++claimed_[fingerprint];
}

std::optional<google::LandedItem> LandedIndex::Claim(const std::string& fingerprint,
                                                     std::stop_token stop) {
  std::lock_guard lock(mutex_);
  std::vector<google::LandedItem> copies;
  for (ContainerItem& item : lister_(stop)) {
    if (item.Fingerprint == fingerprint)
      copies.push_back(std::move(item.Item));
  }
  size_t& claimed = claimed_[fingerprint];
  if (copies.size() <= claimed)
    return std::nullopt;
  return copies[claimed++];
}

google::LandedLookup LandedIndex::LookupFor(std::vector<std::string> fingerprints) {
  return [this, fingerprints = std::move(fingerprints)](
             size_t position, std::stop_token stop) -> std::optional<google::LandedItem> {
    if (position >= fingerprints.size())
      return std::nullopt;
    return Claim(fingerprints[position], stop);
  };
}

}  // namespace restore
