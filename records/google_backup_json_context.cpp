#include "records/google_backup_json_context.h"

#include "records/json_error.h"
#include "records/json_serializer_options.h"
#include "records/type_table.h"

namespace records {
namespace {

void AddValueTypes(TypeTable& table) {
  table.AddValue<bool>("Boolean");
  table.AddValue<int32_t>("Int32");
  table.AddValue<int64_t>("Int64");
  table.AddValue<uint64_t>("UInt64");
  table.AddValue<float>("Single");
  table.AddValue<double>("Double");
  table.AddValue<std::string>("String");
  table.AddValue<JsonElement>("JsonElement");
  table.AddValue<DateTime>("DateTime");
  table.AddValue<DateTimeOffset>("DateTimeOffset");
  table.AddValue<std::optional<int64_t>>("Nullable<Int64>");
  table.AddList<std::string>("String");
  table.AddList<std::optional<int64_t>>("Nullable<Int64>");
  table.AddMap<std::string>("String");
}

const TypeTable& Table() {
  static const TypeTable table = [] {
    TypeTable t;
    AddValueTypes(t);
    AddGmailMessageTypes(t);
    AddGoogleTaskTypes(t);
    AddCalendarEventTypes(t);
    AddConferenceDataTypes(t);
    AddDriveFileTypes(t);
    AddCapabilitiesDataTypes(t);
    AddDriveMediaTypes(t);
    AddDriveRestrictionTypes(t);
    AddDrivePermissionTypes(t);
    AddContactPersonTypes(t);
    AddPersonFieldTypes(t);
    AddFieldMetadataTypes(t);
    return t;
  }();
  return table;
}

std::unique_ptr<JsonTypeInfo> Resolve(std::type_index type, const JsonSerializerOptions& options) {
  return Table().Create(type, options);
}

}  // namespace

std::unique_ptr<JsonTypeInfo> GoogleBackupJsonContext::GetTypeInfo(
    std::type_index type, const JsonSerializerOptions& options) {
  return Resolve(type, options);
}

const JsonTypeInfo* GoogleBackupJsonContext::GetTypeInfo(std::type_index type) {
  try {
    return &GeneratedSerializerOptions().GetTypeInfo(type);
  } catch (const NotSupportedError&) {
    return nullptr;
  }
}

const JsonSerializerOptions& GoogleBackupJsonContext::GeneratedSerializerOptions() {
  static const JsonSerializerOptions options(&Resolve, {});
  return options;
}

std::vector<std::type_index> GoogleBackupJsonContext::CoveredTypes() {
  return Table().Types();
}

}  // namespace records
