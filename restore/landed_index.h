#pragma once
// Answers "did this item already land?" for a restore's own container, which holds nothing but
// what this task sent. Items are compared by a fingerprint of what was sent (see
// item_fingerprint.h); the container holds one copy per confirmed send, so an item in doubt has
// landed when the container shows more copies of its fingerprint than the run has confirmed.
// Each such copy is claimed once. Thread-safe; the lister is called under the index's lock.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google/landed_lookup.h"

namespace restore {

struct ContainerItem {
  std::string Fingerprint;
  google::LandedItem Item;
};

class LandedIndex {
 public:
  // Lists the whole container as it is now.
  using Lister = std::function<std::vector<ContainerItem>(std::stop_token)>;

  explicit LandedIndex(Lister lister) : lister_(std::move(lister)) {}

  // A send of this fingerprint that Google confirmed.
  void NoteConfirmed(const std::string& fingerprint);
  // Lists the container and claims one unclaimed copy of the fingerprint; none when every copy
  // is accounted for. Listing failures pass to the caller.
  std::optional<google::LandedItem> Claim(const std::string& fingerprint, std::stop_token stop);
  // The lookup the Google wrappers take, for items whose fingerprints are in `fingerprints` by
  // position.
  google::LandedLookup LookupFor(std::vector<std::string> fingerprints);

 private:
  Lister lister_;
  std::mutex mutex_;
  std::map<std::string, size_t> claimed_;
};

}  // namespace restore
