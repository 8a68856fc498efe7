#include "backup/drive_object_name.h"

namespace backup {
namespace {

bool IsDriveObjectKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> DriveObjectKey(std::string_view file_id) {
  if (file_id.empty())
    return std::nullopt;
  std::string key;
  key.reserve(file_id.size() < 4 ? 4 : file_id.size());
  for (char c : file_id) {
    if (c == '\\' || c == '/' || c == '"' || c == '\'' || c == '+')
      c = '_';
    if (!IsDriveObjectKeyCharacter(c))
      return std::nullopt;
    key.push_back(c);
  }
  if (key.size() < 4)
    key.insert(0, 4 - key.size(), '_');
  return key;
}

std::optional<std::string> DriveObjectName(std::string_view folder, std::string_view file_id,
                                           int64_t version) {
  std::optional<std::string> key = DriveObjectKey(file_id);
  if (!key)
    return std::nullopt;
  const size_t n = key->size();
  std::string name(folder);
  name.append("/").append(*key, n - 2, 2).append("/").append(*key, n - 4, 2).append("/");
  name.append(*key).append("_").append(std::to_string(version));
  return name;
}

std::string UnsafeDriveIdMessage(std::string_view file_id) {
  std::string shown(file_id);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  }
  return std::string("Unsafe file id, not stored: #").append(shown);
}

}  // namespace backup
