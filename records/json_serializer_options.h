#pragma once
// A set of serializer options: the resolver that makes type descriptions, the modifiers applied to
// each new description, and the cache that keeps every description for the options' life. Safe
// for concurrent use; the first request for a type makes its description, every later request
// returns the same one.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace records {

class JsonTypeInfo;

class JsonSerializerOptions {
 public:
  // Makes the description of a type for these options, or null when the type is not covered.
  using Resolver = std::unique_ptr<JsonTypeInfo> (*)(std::type_index type,
                                                     const JsonSerializerOptions& options);
  using Modifier = void (*)(JsonTypeInfo& description);

  JsonSerializerOptions(Resolver resolver, std::vector<Modifier> modifiers);
  JsonSerializerOptions(const JsonSerializerOptions&) = delete;
  JsonSerializerOptions& operator=(const JsonSerializerOptions&) = delete;

  // The frozen description of the type; NotSupportedError naming the type when it is not covered.
  const JsonTypeInfo& GetTypeInfo(std::type_index type) const;

 private:
  Resolver resolver_;
  std::vector<Modifier> modifiers_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::type_index, std::unique_ptr<const JsonTypeInfo>> cache_;
};

}  // namespace records
