/*
 * Looks up the members of a registered record type and applies its id rules around an insert. Seal
 * records where the "_id" member stands, and the id methods depend on that, so it must run after
 * the last member is added. RemoveEmptyId takes an empty id out of the document beforehand, and
 * WriteBackIdUnchecked later puts the document's id into the record.
 */
#include "docdb/client/entity_mapper.h"

#include "docdb/client/bson_mapper.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

const MemberMapper* EntityMapper::FindByName(std::string_view member_name) const {
  for (const MemberMapper& member : Members) {
    if (member.MemberName == member_name)
      return &member;
  }
  return nullptr;
}

const MemberMapper* EntityMapper::FindByKey(const MemberKey& key) const {
  for (const MemberMapper& member : Members) {
    if (member.Key == key)
      return &member;
  }
  return nullptr;
}

// Keeps an index, not a pointer, so the position survives a move of the member list. The match is
// case-sensitive; without an "_id" member the index stays -1 and Id() gives null.
void EntityMapper::Seal() {
  id_index_ = -1;
  for (size_t i = 0; i < Members.size(); ++i) {
    if (Members[i].FieldName == "_id")
      id_index_ = static_cast<int>(i);
  }
}

BsonAutoId EntityMapper::AutoIdKind(BsonAutoId given) const {
  const MemberMapper* id = Id();
  if (id == nullptr || !id->AutoId)
    return given;
  return id->ValueType->auto_id;
}

bool EntityMapper::RemoveEmptyId(BsonDocument& document, BsonAutoId kind) const {
  const MemberMapper* id = Id();
  if (id == nullptr || !id->AutoId)
    return false;
  const BsonValue* value = document.Find("_id");
  if (value == nullptr)
    return false;
  // Null is empty for every kind, but a zero counts only in the kind's own type: with Int32, an
  // Int32 0 is removed while an Int64 0 stays.
  bool empty = value->IsNull();
  switch (kind) {
    case BsonAutoId::Int32:
      empty = empty || (value->IsInt32() && value->AsInt32() == 0);
      break;
    case BsonAutoId::Int64:
      empty = empty || (value->IsInt64() && value->AsInt64() == 0);
      break;
    case BsonAutoId::ObjectId:
      empty = empty || (value->IsObjectId() && value->AsObjectId() == ObjectId::Empty());
      break;
    case BsonAutoId::Guid:
      empty = empty || (value->IsGuid() && value->AsGuid() == Guid::Empty());
      break;
  }
  if (empty)
    document.Remove("_id");
  return empty;
}

// The match is exact: a class derived from the registered type is refused too.
void EntityMapper::CheckRecordType(const std::type_info& type) const {
  if (Type->id != std::type_index(type))
    throw InvalidCastException("Unable to cast object of type '" +
                               mapper_detail::Demangle(type.name()) + "' to type '" +
                               Type->full_name + "'.");
}

// The setter receives an untyped pointer, so the caller must have checked the record type first,
// as WriteBackId does. An id member without a setter leaves the record unchanged.
void EntityMapper::WriteBackIdUnchecked(void* record, const BsonDocument& document,
                                        const BsonMapper& mapper) const {
  const MemberMapper* id = Id();
  if (id == nullptr || !id->Read)
    return;
  id->Read(record, document.Get("_id"), mapper);
}

}  // namespace docdb
