#pragma once
// The stored version of a shortcut's target whose object a new version of the shortcut may share.
// The target's newest stored version is not what the target holds when this run changed it and
// still transfers the new version, or leaves it out (filtered, failed): a listed target lends only
// the version the listing gives. A target the listing lacks (deleted, or not the user's to list)
// lends its newest stored version.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace records {
struct DriveFile;
}

namespace backup {

// Each listed id with its highest listed version (`absent` for an item without one). Folders
// are left out: they hold no content, so any stored version of one serves.
std::unordered_map<std::string, int64_t> ListedVersions(
    const std::vector<records::DriveFile>& listing, int64_t absent);

// Null when no stored version may be lent; `listed` is the target's listed version.
template <class Row>
const Row* ShortcutTargetVersion(const std::vector<Row>& stored, std::optional<int64_t> listed) {
  auto lent =
      listed ? std::find_if(stored.begin(), stored.end(),
                            [&](const Row& row) { return row.Version == *listed; })
             : std::max_element(stored.begin(), stored.end(),
                                [](const Row& a, const Row& b) { return a.Version < b.Version; });
  return lent == stored.end() ? nullptr : &*lent;
}

// The listed version of `id` in `listed` (ListedVersions), if any.
inline std::optional<int64_t> ListedVersionOf(
    const std::unordered_map<std::string, int64_t>& listed, const std::string& id) {
  auto found = listed.find(id);
  return found == listed.end() ? std::nullopt : std::optional<int64_t>(found->second);
}

}  // namespace backup
