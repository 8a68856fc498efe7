#include "records/google_backup_json.h"

#include <algorithm>
#include <string_view>

#include "records/drive_file.h"
#include "records/google_backup_json_context.h"

namespace records {
namespace {

std::unique_ptr<JsonTypeInfo> ResolveFromContext(std::type_index type,
                                                 const JsonSerializerOptions& options) {
  return GoogleBackupJsonContext::GetTypeInfo(type, options);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const JsonSerializerOptions& GoogleBackupJson::Options() {
  static const std::unique_ptr<JsonSerializerOptions> options = CreateSerializerOptions();
  return *options;
}

const JsonTypeInfo& GoogleBackupJson::DriveFile() {
  return GetTypeInfo<records::DriveFile>();
}

std::unique_ptr<JsonSerializerOptions> GoogleBackupJson::CreateSerializerOptions() {
  return std::make_unique<JsonSerializerOptions>(
      &ResolveFromContext,
      std::vector<JsonSerializerOptions::Modifier>{&ModifyGoogleModelMetadata});
}

void GoogleBackupJson::ModifyGoogleModelMetadata(JsonTypeInfo& description) {
  if (description.Kind() != JsonTypeKind::Record)
    return;
  auto& members = description.Properties();

  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    const std::string& name = (*it)->JsonName();
    if (name.size() >= 2 && EndsWith(name, "__"))
      (*it)->SetJsonName(name.substr(0, name.size() - 2));
  }

  std::vector<JsonPropertyInfo*> raw_members;
  for (const auto& member : members) {
    const std::string& name = member->JsonName();
    if (name.size() > 3 && EndsWith(name, "Raw"))
      raw_members.push_back(member.get());
  }
  for (JsonPropertyInfo* raw : raw_members) {
    // A raw member that an earlier one removed as its sibling is gone.
    if (std::none_of(members.begin(), members.end(),
                     [raw](const auto& member) { return member.get() == raw; })) {
      continue;
    }
    const std::string base = raw->JsonName().substr(0, raw->JsonName().size() - 3);
    const std::string with_offset = base + "DateTimeOffset";
    for (std::size_t i = members.size(); i-- > 0;) {
      const std::string& name = members[i]->JsonName();
      if (members[i].get() != raw && (name == base || name == with_offset)) {
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    raw->SetJsonName(base);
  }
}

}  // namespace records
