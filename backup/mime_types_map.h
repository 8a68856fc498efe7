#pragma once
// MIME-type helpers of the Drive tasks and downloads: the type a Google-native item is exported
// in, the extension of a type and the name a download is offered under. Static and thread-safe;
// nothing here fails on an unknown type. Types are compared exactly (ordinal, case-sensitive).
#include <optional>
#include <string>

namespace backup {

class MimeTypesMap {
 public:
  MimeTypesMap() = delete;

  // The type to export a Google-native item in; other types (a form, a folder, a type in other
  // capitals) come back unchanged, and null stays null. Never touches the extension table.
  static std::optional<std::string> FixMineType(const std::optional<std::string>& mime_type);

  // The extension (no dot) of a type, or "" when none is known or the type is null. The fixed
  // Google answers never build the extension table; otherwise its first match wins.
  static std::string GetExtNameFromMimeType(const std::optional<std::string>& mime_type);

  // The name itself when it holds a "." or already ends (lower-cased) with the type's extension,
  // else the name + "." + the extension; the name itself when no extension is known.
  static std::string FixFileName(const std::string& name,
                                 const std::optional<std::string>& mime_type);
};

}  // namespace backup
