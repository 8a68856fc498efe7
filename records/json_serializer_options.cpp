#include "records/json_serializer_options.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string>

#include "records/json_error.h"
#include "records/json_type_info.h"

namespace records {
namespace {

std::string ReadableName(std::type_index type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

JsonSerializerOptions::JsonSerializerOptions(Resolver resolver, std::vector<Modifier> modifiers)
    : resolver_(resolver), modifiers_(std::move(modifiers)) {}

const JsonTypeInfo& JsonSerializerOptions::GetTypeInfo(std::type_index type) const {
  // Making a description never asks the options for another one (members resolve their value
  // types on first use), so holding the lock while making it cannot deadlock.
  std::lock_guard lock(mutex_);
  const auto cached = cache_.find(type);
  if (cached != cache_.end())
    return *cached->second;
  std::unique_ptr<JsonTypeInfo> made = resolver_(type, *this);
  if (made == nullptr) {
    throw NotSupportedError("the type " + ReadableName(type) +
                            " is not covered by the Google resource JSON registry");
  }
  for (Modifier modify : modifiers_)
    modify(*made);
  made->Freeze();
  return *cache_.emplace(type, std::move(made)).first->second;
}

}  // namespace records
