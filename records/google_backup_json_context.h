#pragma once
// The registry of the Google resource JSON: it knows the covered types (the five stored roots,
// their nested records, the lists and maps those use and the single values) and makes their
// descriptions. Any other type gets none.
#include <memory>
#include <typeindex>
#include <vector>

namespace records {

class JsonSerializerOptions;
class JsonTypeInfo;

class GoogleBackupJsonContext {
 public:
  // The resolver entry: a new description of the type for the options, null when not covered.
  static std::unique_ptr<JsonTypeInfo> GetTypeInfo(std::type_index type,
                                                   const JsonSerializerOptions& options);
  // The description from the registry's own options, which apply no name rules; null when the
  // type is not covered.
  static const JsonTypeInfo* GetTypeInfo(std::type_index type);
  // The registry's own options: the registry as resolver and no modifiers.
  static const JsonSerializerOptions& GeneratedSerializerOptions();
  static std::vector<std::type_index> CoveredTypes();
};

}  // namespace records
