#pragma once
// The mapping of one record member to one document field, made by an entity registration and
// never changed afterwards. Write and Read are the member's getter and setter already composed
// with its value conversion, compiled for the member's type when it was registered, so mapping a
// record walks the member list without any look-up by type or name on the way out.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>

#include "docdb/client/mapper_type.h"
#include "docdb/document/bson_value.h"

namespace docdb {

class BsonMapper;

// The identity of a data member pointer, so that a typed selector can find the member that a
// registration made from the same pointer. Empty for members registered through functions.
struct MemberKey {
  const std::type_info* pointer_type = nullptr;
  std::array<unsigned char, 16> bytes{};

  template <class T, class M>
  static MemberKey Of(M T::*member) {
    static_assert(sizeof(member) <= 16);
    MemberKey key;
    key.pointer_type = &typeid(member);
    std::memcpy(key.bytes.data(), &member, sizeof(member));
    return key;
  }
  bool Empty() const { return pointer_type == nullptr; }
  friend bool operator==(const MemberKey& a, const MemberKey& b) {
    return a.pointer_type != nullptr && b.pointer_type != nullptr &&
           *a.pointer_type == *b.pointer_type && a.bytes == b.bytes;
  }
};

struct MemberMapper {
  // Reads the member of the record and converts it for the document at the given depth; false
  // (out untouched) when the member's value is null.
  using WriteFunction =
      std::function<bool(const void* record, const BsonMapper& mapper, int depth, BsonValue& out)>;
  // Converts a stored value and stores it in the record.
  using ReadFunction =
      std::function<void(void* record, const BsonValue& value, const BsonMapper& mapper)>;

  std::string MemberName;  // the record member's own name, for the member-access translator
  std::string FieldName;
  uint32_t FieldHash = 0;  // FoldedNameHash(FieldName)
  const MapperType* ValueType = nullptr;
  const MapperType* ItemType = nullptr;  // element type of a collection member, else ValueType
  WriteFunction Write;                   // always present
  ReadFunction Read;                     // absent for a member without a setter
  bool HasCustomSerialize = false;       // enumeration, collection and dictionary members
  bool HasCustomDeserialize = false;
  bool AutoId = false;
  MemberKey Key;
};

}  // namespace docdb
