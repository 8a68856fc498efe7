#include "backup/mime_types_map_table.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace backup {

namespace {

std::string LowerAsciiExtension(std::string_view extension) {
  std::string key(extension);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The one holder of the process's table; call_once lets late callers wait for the first build.
struct MimeTableHolder {
  std::once_flag once;
  std::vector<MimeExtension> table;
  std::atomic<int> builds{0};
};

MimeTableHolder& MimeTableHolderInstance() {
  static MimeTableHolder holder;
  return holder;
}

}  // namespace

std::vector<MimeExtension> BuildMimeExtensionTable(std::span<const MimeAssignment> assignments) {
  std::vector<MimeExtension> table;
  std::unordered_map<std::string, size_t> place;
  table.reserve(assignments.size());
  place.reserve(assignments.size());
  for (const MimeAssignment& assignment : assignments) {
    auto [it, inserted] =
        place.try_emplace(LowerAsciiExtension(assignment.Extension), table.size());
    if (inserted) {
      table.push_back({assignment.Extension, assignment.MimeType});
    } else {
      table[it->second].MimeType = assignment.MimeType;
    }
  }
  return table;
}

const std::vector<MimeExtension>& MimeExtensionTable() {
  MimeTableHolder& holder = MimeTableHolderInstance();
  std::call_once(holder.once, [&holder] {
    holder.table = BuildMimeExtensionTable(MimeExtensionAssignments());
    holder.builds.fetch_add(1);
  });
  return holder.table;
}

int MimeExtensionTableBuilds() {
  return MimeTableHolderInstance().builds.load();
}

}  // namespace backup
