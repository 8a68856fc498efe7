#include "records/type_table.h"

#include <stdexcept>

namespace records {

void TypeTable::Add(std::type_index type, std::string name, Creator creator) {
  if (!creators_.emplace(type, Entry{std::move(name), creator}).second) {
    throw std::logic_error("a type is added twice to the record registry");
  }
}

std::unique_ptr<JsonTypeInfo> TypeTable::Create(std::type_index type,
                                                const JsonSerializerOptions& options) const {
  const auto found = creators_.find(type);
  return found == creators_.end() ? nullptr : found->second.creator(found->second.name, options);
}

std::vector<std::type_index> TypeTable::Types() const {
  std::vector<std::type_index> types;
  for (const auto& entry : creators_)
    types.push_back(entry.first);
  return types;
}

}  // namespace records
