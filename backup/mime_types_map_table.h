#pragma once
// The extension table behind MimeTypesMap: extension (lower case, no dot) to MIME type, in the
// order each extension was first assigned. ExtensionTable builds it at first call, once per
// process (callers that arrive meanwhile wait), and it is never changed afterwards.
#include <span>
#include <string_view>
#include <vector>

namespace backup {

// One step of the table's build; the texts have static storage.
struct MimeAssignment {
  std::string_view Extension;
  std::string_view MimeType;
};

// One row of the finished table; the texts have static storage.
struct MimeExtension {
  std::string_view Extension;
  std::string_view MimeType;
};

// The fixed sequence of assignments that defines the table, in build order.
std::span<const MimeAssignment> MimeExtensionAssignments();

// Applies the assignments: a repeated extension (compared ignoring ASCII case) takes the later
// type and keeps the place of its first assignment.
std::vector<MimeExtension> BuildMimeExtensionTable(std::span<const MimeAssignment> assignments);

// The process's table, built from MimeExtensionAssignments at first need.
const std::vector<MimeExtension>& MimeExtensionTable();

// How often this process has built its table: 0 until the first need, 1 after it.
int MimeExtensionTableBuilds();

}  // namespace backup
