#pragma once
// The JSON metadata of the history payloads and of the restore request, for the application
// JSON context; RegisterWebPayloadJsonTypes calls it.
namespace jobs {
class JsonTypeRegistry;
}

namespace web {

void RegisterHistoryPayloadJsonTypes(jobs::JsonTypeRegistry& registry);

}  // namespace web
