/*
 * Offers the server's folders as a lazily expanded tree and decides which paths may be picked. The
 * constructor gathers excluded folders from a fixed list and from the mount table. List and
 * IsUsable then share one path of control: the text of a path is checked, its links are resolved,
 * and the resolved name is compared with the exclusions. List repeats the last two steps for each
 * child, so a link into an excluded folder does not appear.
 */
#include "web/api/folder_picker.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/logging.h"

namespace web {
namespace {

namespace fs = std::filesystem;

const char* const kSpecialFileSystems[] = {
    "proc",     "sysfs",      "tmpfs",  "devtmpfs",    "devpts",  "cgroup",  "cgroup2",
    "pstore",   "securityfs", "mqueue", "hugetlbfs",   "tracefs", "debugfs", "configfs",
    "efivarfs", "fusectl",    "autofs", "binfmt_misc", "ramfs",   "nsfs",    "rpc_pipefs"};

// Strips trailing slashes so that paths compare as equal text: "/srv//" becomes "/srv", while "/"
// keeps its only slash.
std::string PickerNormalised(const std::string& path) {
  if (path.empty())
    return path;
  std::string out = path;
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

bool IsSpecialFileSystem(const std::string& type) {
  for (const char* special : kSpecialFileSystems) {
    if (type == special)
      return true;
  }
  return false;
}

}  // namespace

// The fixed folders are added first and do not depend on the mount table; if that file cannot be
// opened, the loop never runs and they alone are excluded.
FolderPicker::FolderPicker(const std::string& mountinfo_path) {
  for (const char* path : {"/proc", "/sys", "/dev", "/run", "/var/run", "/init"})
    Add(path);
  std::ifstream in(mountinfo_path);
  std::string line;
  while (in && std::getline(in, line)) {
    // In a mountinfo line a variable number of optional fields precedes the lone dash, so the file
    // system type is found from the dash and not by a fixed position.
    size_t dash = line.find(" - ");
    if (dash == std::string::npos || dash == 0)
      continue;
    std::istringstream before(line.substr(0, dash));
    std::vector<std::string> fields;
    for (std::string field; before >> field;)
      fields.push_back(field);
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    if (fields.size() < 5 || !(after >> type) || !IsSpecialFileSystem(type))
      continue;
    // The fifth field is the mount point. It is decoded after the split, because an escaped blank
    // must not separate fields.
    Add(DecodeMountPoint(fields[4]));
  }
}

void FolderPicker::Add(const std::string& path) {
  std::string normalised = PickerNormalised(path);
  // The root is never excluded, even when a special file system is mounted on it.
  if (normalised.empty() || normalised == "/")
    return;
  excluded_.insert(normalised);
  // The same folder under its resolved name ("/var/run" is commonly a link to "/run").
  if (std::optional<std::string> resolved = Resolve(normalised); resolved && *resolved != "/")
    excluded_.insert(*resolved);
}

// Undoes the octal escapes of the mount table: "\040" gives 0, 4 and 0, so 4 << 3 = 32, a space. A
// backslash without three octal digits after it is kept as it is.
std::string FolderPicker::DecodeMountPoint(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k)
        octal = octal && text[i + k] >= '0' && text[i + k] <= '7';
      if (octal) {
        out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                 (text[i + 3] - '0'));
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Accepts absolute paths without "." or ".." segments, judging the text alone without touching the
// disk. Empty segments pass, so "/srv//a/" is acceptable.
bool FolderPicker::IsAcceptablePath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
    return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "." || segment == "..")
      return false;
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return true;
}

bool FolderPicker::IsFolderName(std::string_view name) {
  // The explicit length 2 makes the NUL part of the searched set; a plain literal would end before
  // it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// weakly_canonical follows links in the part that exists and tidies the remainder, so a folder not
// yet created still resolves. An empty answer means the path could not be examined.
std::optional<std::string> FolderPicker::Resolve(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec)
    return std::nullopt;
  return PickerNormalised(resolved.string());
}

bool FolderPicker::Excludes(const std::string& resolved) const {
  if (resolved.empty() || resolved == "/")
    return false;
  for (const std::string& member : excluded_) {
    // The slash test keeps the match on folder borders: "/run" covers "/run/lock" but not
    // "/runner". The size test before it keeps the index in range.
    if (resolved == member ||
        (resolved.size() > member.size() && resolved.compare(0, member.size(), member) == 0 &&
         resolved[member.size()] == '/'))
      return true;
  }
  return false;
}

bool FolderPicker::IsUsable(const std::string& path) const {
  // The text check has to come first, since resolving would remove the ".." segments it looks for.
  if (!IsAcceptablePath(path))
    return false;
  std::optional<std::string> resolved = Resolve(path);
  return resolved && !Excludes(*resolved);
}

FolderPicker::Listing FolderPicker::List(const std::string& id) const {
  Listing listing;
  auto node = [](const std::string& path, const std::string& name) {
    TreeNode tree;
    tree.id = path;
    tree.name = name;
    tree.isParent = true;
    tree.open = false;
    // A folder this process cannot write to and enter is still listed, with only its icon telling
    // the difference.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
      tree.icon = "readonly";
    return tree;
  };
  // An empty id asks for the top of the tree, which is the single node "/" and not its contents.
  if (id.empty()) {
    listing.folders.push_back(node("/", "/"));
    return listing;
  }
  if (!IsUsable(id)) {
    listing.status = 400;
    listing.description = "Invalid path";
    return listing;
  }
  std::error_code ec;
  // With the error code overload a failed lookup also gives false, so it is answered the same way
  // as a missing folder.
  if (!fs::is_directory(id, ec)) {
    listing.status = 400;
    listing.description = "Directory not found";
    return listing;
  }
  fs::directory_iterator it(id, ec);
  if (ec) {
    listing.status = ec == std::errc::permission_denied ? 403 : 500;
    listing.description =
        ec == std::errc::permission_denied ? "Access denied" : "Failed to list directory";
    // Refused permission is an ordinary answer here; other failures are logged with the system's
    // reason.
    if (listing.status == 500) {
      host::GetLogger("SysLogger")
          ->warn("GetLocalFoldersAsync failed for '{}': {}", id, ec.message());
    }
    return listing;
  }
  const std::string base = PickerNormalised(id);
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.')
      continue;
    std::error_code kind;
    // is_directory follows links, so a link to a folder is listed like a folder, subject to the
    // exclusion check below.
    if (!entry.is_directory(kind))
      continue;
    // The root is dropped from the join to avoid a double slash: "/" and "srv" give "/srv", "/srv"
    // and "a" give "/srv/a".
    const std::string path = (base == "/" ? "" : base) + "/" + name;
    std::optional<std::string> resolved = Resolve(path);
    if (!resolved || Excludes(*resolved))
      continue;
    // The node carries the path as browsed, not the resolved one, so expanding it stays under the
    // folder the user opened.
    listing.folders.push_back(node(path, name));
  }
  return listing;
}

int64_t FolderPicker::FreeBytes(const std::string& path) {
  fs::path at = path;
  std::error_code ec;
  // Climbs to the nearest existing ancestor, so the target need not exist yet: for "/data/new/x"
  // with only "/data" present, "/data" is measured.
  while (!at.empty() && !fs::exists(at, ec) && at != at.root_path())
    at = at.parent_path();
  struct statvfs info {};
  if (::statvfs(at.empty() ? "/" : at.c_str(), &info) != 0)
    throw std::runtime_error("Cannot read the free space of '" + path + "'");
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes. Widening before the product keeps it in 64 bits.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace web
