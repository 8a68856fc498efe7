#pragma once
// The stored form of one Google task (Tasks API v1 Task) with its links and assignment
// information. "completed", "due" and "updated" are Google's RFC 3339 texts, kept as received.
// Every member may be absent.
#include <optional>
#include <string>
#include <vector>

namespace records {

struct DriveResourceInfo {
  std::optional<std::string> DriveFileId;
  std::optional<std::string> ResourceKey;
  std::optional<std::string> ETag;

  bool operator==(const DriveResourceInfo&) const = default;
};

struct SpaceInfo {
  std::optional<std::string> Space;
  std::optional<std::string> ETag;

  bool operator==(const SpaceInfo&) const = default;
};

struct AssignmentInfo {
  std::optional<records::DriveResourceInfo> DriveResourceInfo;
  std::optional<std::string> LinkToTask;
  std::optional<records::SpaceInfo> SpaceInfo;
  std::optional<std::string> SurfaceType;
  std::optional<std::string> ETag;

  bool operator==(const AssignmentInfo&) const = default;
};

struct LinksData {
  std::optional<std::string> Description;
  std::optional<std::string> Link;
  std::optional<std::string> Type;

  bool operator==(const LinksData&) const = default;
};

struct GoogleTask {
  std::optional<records::AssignmentInfo> AssignmentInfo;
  std::optional<std::string> Completed;
  std::optional<bool> Deleted;
  std::optional<std::string> Due;
  std::optional<std::string> ETag;
  std::optional<bool> Hidden;
  std::optional<std::string> Id;
  std::optional<std::string> Kind;
  std::optional<std::vector<LinksData>> Links;
  std::optional<std::string> Notes;
  std::optional<std::string> Parent;    // id of the parent task
  std::optional<std::string> Position;  // among the siblings
  std::optional<std::string> SelfLink;
  std::optional<std::string> Status;
  std::optional<std::string> Title;
  std::optional<std::string> Updated;
  std::optional<std::string> WebViewLink;

  bool operator==(const GoogleTask&) const = default;
};

}  // namespace records
