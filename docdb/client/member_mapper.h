#pragma once
// The mapping of one record member to one document field, made by an entity registration and
// never changed afterwards. Write and Read are the member's getter and setter already composed
// with its value conversion, compiled for the member's type when it was registered, so mapping a
// record walks the member list without any look-up by type or name on the way out.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "docdb/client/mapper_type.h"
#include "docdb/document/bson_value.h"

namespace docdb {

class BsonMapper;

// The identity of a data member pointer, so that a typed selector can find the member that a
// registration made from the same pointer. Empty for members registered through functions.
struct MemberKey {
  const std::type_info* record_type = nullptr;
  const std::type_info* member_type = nullptr;
  // GCC's ABI keeps a data member pointer as the member's byte offset in the record.
  std::ptrdiff_t offset = 0;

  template <class T, class M>
  static MemberKey Of(M T::*member) {
    return MemberKey{&typeid(T), &typeid(M), std::bit_cast<std::ptrdiff_t>(member)};
  }
  bool Empty() const { return record_type == nullptr; }
  friend bool operator==(const MemberKey& a, const MemberKey& b) {
    return a.record_type != nullptr && b.record_type != nullptr && a.offset == b.offset &&
           *a.record_type == *b.record_type && *a.member_type == *b.member_type;
  }
};

// Where a member's conversion finds the member: Offset bytes into the record for a member
// registered from a data member pointer; otherwise Closure, the registered getter or setter
// already composed with the conversion.
struct MemberPlace {
  std::ptrdiff_t Offset = 0;
  const MapperType* Type = nullptr;  // the member's type, for the message of a refused value
  std::shared_ptr<const void> Closure;
};

// A conversion compiled once per member type (by the member-pointer forms) and the place of the
// member it applies to; empty (false) when absent.
template <class Signature>
class MemberFunction;
template <class R, class... A>
class MemberFunction<R(A...)> {
 public:
  using Function = R (*)(const MemberPlace& place, A... args);

  MemberFunction() = default;
  MemberFunction(Function function, MemberPlace place)
      : function_(function), place_(std::move(place)) {}

  R operator()(A... args) const { return function_(place_, std::forward<A>(args)...); }
  explicit operator bool() const { return function_ != nullptr; }

 private:
  Function function_ = nullptr;
  MemberPlace place_;
};

struct MemberMapper {
  // Reads the member of the record and converts it for the document at the given depth; false
  // (out untouched) when the member's value is null.
  using WriteFunction =
      MemberFunction<bool(const void* record, const BsonMapper& mapper, int depth, BsonValue& out)>;
  // Converts a stored value and stores it in the record.
  using ReadFunction =
      MemberFunction<void(void* record, const BsonValue& value, const BsonMapper& mapper)>;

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
