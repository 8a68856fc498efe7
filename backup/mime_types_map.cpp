#include "backup/mime_types_map.h"

#include <array>
#include <string_view>
#include <utility>

#include "backup/mime_types_map_table.h"
#include "docdb/document/utf8.h"

namespace backup {

namespace {

using MimePair = std::pair<std::string_view, std::string_view>;

constexpr std::array<MimePair, 7> kGoogleExportTypes{{
    {"application/vnd.google-apps.document",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"application/vnd.google-apps.spreadsheet",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"application/vnd.google-apps.presentation",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"application/vnd.google-apps.drawing", "application/pdf"},
    {"application/vnd.google-apps.jam", "application/pdf"},
    {"application/vnd.google-apps.site", "text/plain"},
    {"application/vnd.google-apps.script", "application/vnd.google-apps.script+json"},
}};

// Answered before the extension table, which is then neither consulted nor built.
constexpr std::array<MimePair, 7> kGoogleExtensions{{
    {"application/vnd.google-apps.document", "docx"},
    {"application/vnd.google-apps.spreadsheet", "xlsx"},
    {"application/vnd.google-apps.presentation", "pptx"},
    {"application/vnd.google-apps.drawing", "pdf"},
    {"application/vnd.google-apps.jam", "pdf"},
    {"application/vnd.google-apps.form", "zip"},
    {"application/vnd.google-apps.site", "html"},
}};

template <size_t N>
const MimePair* FindMimePair(const std::array<MimePair, N>& pairs, std::string_view key) {
  for (const MimePair& pair : pairs) {
    if (pair.first == key)
      return &pair;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> MimeTypesMap::FixMineType(const std::optional<std::string>& mime_type) {
  if (!mime_type)
    return std::nullopt;
  if (const MimePair* pair = FindMimePair(kGoogleExportTypes, *mime_type)) {
    return std::string(pair->second);
  }
  return mime_type;
}

std::string MimeTypesMap::GetExtNameFromMimeType(const std::optional<std::string>& mime_type) {
  if (mime_type) {
    if (const MimePair* pair = FindMimePair(kGoogleExtensions, *mime_type)) {
      return std::string(pair->second);
    }
  }
  // A null type builds the table too, and then matches nothing.
  const std::vector<MimeExtension>& table = MimeExtensionTable();
  if (!mime_type)
    return "";
  for (const MimeExtension& row : table) {
    if (row.MimeType == *mime_type)
      return std::string(row.Extension);
  }
  return "";
}

std::string MimeTypesMap::FixFileName(const std::string& name,
                                      const std::optional<std::string>& mime_type) {
  if (name.find('.') != std::string::npos)
    return name;
  std::string ext = GetExtNameFromMimeType(mime_type);
  if (ext.empty())
    return name;
  if (docdb::Utf8::ToLower(name).ends_with(ext))
    return name;
  return std::string(name).append(".").append(ext);
}

}  // namespace backup
