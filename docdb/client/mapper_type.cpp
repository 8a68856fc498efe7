/*
 * Derives the names of a mapper type from its C++ type information. Describe sets the full name
 * first, cuts the simple name out of it, and uses that as the friendly name when the table of
 * short names has no entry.
 */
#include "docdb/client/mapper_type.h"

#include <cxxabi.h>

#include <cstdlib>

namespace docdb::mapper_detail {

std::string Demangle(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // When demangling fails, the mangled spelling serves as the name.
  std::string name = status == 0 && text != nullptr ? text : mangled;
  // The demangler allocates the text with malloc; freeing null after a failure does nothing.
  std::free(text);
  return name;
}

std::string SimpleName(const std::string& full_name) {
  // The last name before any template arguments.
  size_t end = full_name.find('<');
  std::string head = full_name.substr(0, end);
  // The arguments must be cut off before this search: in "std::vector<docdb::Guid>" the last "::"
  // lies inside them, whereas "std::vector" yields "vector".
  size_t colon = head.rfind("::");
  return colon == std::string::npos ? head : head.substr(colon + 2);
}

const char* FriendlyName(std::type_index type) {
  struct Entry {
    std::type_index type;
    const char* name;
  };
  static const Entry kEntries[] = {
      {typeid(bool), "bool"},          {typeid(uint8_t), "byte"},      {typeid(int8_t), "sbyte"},
      {typeid(int16_t), "short"},      {typeid(uint16_t), "ushort"},   {typeid(int32_t), "int"},
      {typeid(uint32_t), "uint"},      {typeid(int64_t), "long"},      {typeid(uint64_t), "ulong"},
      {typeid(float), "float"},        {typeid(double), "double"},     {typeid(Decimal), "decimal"},
      {typeid(char16_t), "char"},      {typeid(std::string), "string"}};
  for (const Entry& entry : kEntries) {
    if (entry.type == type)
      return entry.name;
  }
  // Null tells Describe to fall back to the simple name.
  return nullptr;
}

void Describe(MapperType& type, const std::type_info& info) {
  if (type.id == std::type_index(typeid(std::string))) {
    type.full_name = "std::string";  // not the allocator-laden spelling
  } else {
    type.full_name = Demangle(info.name());
  }
  type.simple_name = SimpleName(type.full_name);
  const char* friendly = FriendlyName(type.id);
  type.friendly_name = friendly != nullptr ? friendly : type.simple_name;
}

}  // namespace docdb::mapper_detail
