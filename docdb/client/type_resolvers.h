#pragma once
// The patterns that turn library routines into expression text: one resolver per kind of
// declaring type, made once and only read. A pattern's "#" stands for the object, "@N" for
// argument N and "%" for the predicate of a sequence test (see member_access_translator.h).
#include <optional>
#include <string>
#include <vector>

#include "docdb/client/mapper_type.h"
#include "docdb/client/selector_node.h"

namespace docdb {

class ITypeResolver {
 public:
  virtual ~ITypeResolver() = default;
  virtual std::optional<std::string> ResolveMethod(const SelectorMethod& method) const = 0;
  virtual std::optional<std::string> ResolveMember(const std::string& member) const = 0;
  virtual std::optional<std::string> ResolveCtor(
      const std::vector<std::string>& parameter_types) const = 0;
};

// Null for a kind without a resolver.
const ITypeResolver* GetTypeResolver(ResolverKind kind);

}  // namespace docdb
