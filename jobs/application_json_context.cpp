/*
 * Builds the registry once and serves type descriptions from a cache filled on demand. GetTypeInfo
 * finds a type's factory and runs it under the cache lock; RequireTypeInfo turns a missing type
 * into an exception. Descriptions look up the types they refer to on first use, not while being
 * built, so a factory does not re-enter the lock.
 */
#include "jobs/application_json_context.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "jobs/application_json_context_builders.h"

namespace jobs {

std::string JsonTypeName(std::type_index type) {
  int status = 0;
  // Given no buffer, this allocates one with malloc, so the name is copied before free releases
  // it.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

int FindJsonMember(const std::vector<JsonPropertyInfo>& properties, std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t index = 0; index < properties.size(); ++index) {
    const std::string& declared = properties[index].Name;
    // The sizes must match first, since std::equal would otherwise read past a shorter name.
    if (declared.size() == name.size() &&
        std::equal(declared.begin(), declared.end(), name.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); }))
      return static_cast<int>(index);
  }
  return -1;
}

const std::vector<JsonPropertyInfo>& JsonTypeInfo::Properties() const {
  static const std::vector<JsonPropertyInfo> kNone;
  return kNone;
}

const std::vector<JsonPropertyInfo>& JsonTypeInfo::ConstructorParameters() const {
  static const std::vector<JsonPropertyInfo> kNone;
  return kNone;
}

ApplicationJsonContext::ApplicationJsonContext() {
  auto registry = std::make_unique<JsonTypeRegistry>();
  RegisterApplicationJsonTypes(*registry);
  registry_ = std::move(registry);
}

ApplicationJsonContext::~ApplicationJsonContext() = default;

const ApplicationJsonContext& ApplicationJsonContext::Default() {
  static const ApplicationJsonContext context;
  return context;
}

const JsonTypeInfo* ApplicationJsonContext::GetTypeInfo(std::type_index type) const {
  // The registry does not change after construction, so this lookup needs no lock.
  const JsonTypeRegistry::Factory* factory = registry_->Find(type);
  if (factory == nullptr)
    return nullptr;
  std::lock_guard lock(cache_lock_);
  auto it = cache_.find(type);
  if (it == cache_.end())
    it = cache_.emplace(type, (*factory)(*this)).first;
  // The pointer outlives the lock: entries are not removed, and a rehash leaves the owned
  // description in place.
  return it->second.get();
}

const JsonTypeInfo& ApplicationJsonContext::RequireTypeInfo(std::type_index type) const {
  const JsonTypeInfo* info = GetTypeInfo(type);
  if (info == nullptr)
    throw std::logic_error("Missing JSON metadata for '" + JsonTypeName(type) + "'.");
  return *info;
}

}  // namespace jobs
