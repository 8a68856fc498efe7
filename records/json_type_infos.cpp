#include "records/json_type_infos.h"

namespace records {

void RecordTypeInfo::Write(JsonWriter& writer, const void* value) const {
  writer.BeginObject();
  for (const auto& property : Properties())
    property->Write(writer, value);
  writer.EndObject();
}

void RecordTypeInfo::Read(JsonElement& json, void* value) const {
  if (!json.is_object())
    throw JsonError(std::string("expected an object, found ") + json.type_name());
  for (auto& [name, member] : json.get_ref<JsonElement::object_t&>()) {
    const JsonPropertyInfo* property = FindProperty(name);
    if (property == nullptr)
      continue;
    try {
      property->Read(member, value);
    } catch (JsonError& error) {
      error.PrependPath("." + property->JsonName());
      throw;
    }
  }
}

}  // namespace records
