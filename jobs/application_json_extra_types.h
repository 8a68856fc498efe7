#pragma once
// Lets a library above jobs add its own types to the application JSON context. The context takes
// them when it is built, on its first use, and never again: set the hook before that.
#include <functional>

namespace jobs {

class JsonTypeRegistry;

using ExtraJsonTypes = std::function<void(JsonTypeRegistry&)>;

// Installs the one hook, replacing an earlier one. Throws std::logic_error once the context has
// been built, as types added then would never be seen.
void SetExtraJsonTypes(ExtraJsonTypes hook);

// Runs the hook, if any, into the registry of the context being built. Called once, last, by
// RegisterApplicationJsonTypes.
void RegisterExtraJsonTypes(JsonTypeRegistry& registry);

}  // namespace jobs
