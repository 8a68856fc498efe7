#pragma once
// The JSON metadata of the settings, setup-wizard and folder-tree payloads, added to the
// console's by RegisterWebPayloadJsonTypes.
namespace jobs {
class JsonTypeRegistry;
}

namespace web {

void RegisterSettingsPayloadJsonTypes(jobs::JsonTypeRegistry& registry);

}  // namespace web
