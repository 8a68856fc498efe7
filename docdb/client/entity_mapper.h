#pragma once
// The registration of one record type: its members in registration order (the order of the
// fields in every document made from it), its factory and its id member. Made once by
// EntityMappingBuilder and read without locks afterwards. Also the id rules the typed collection
// applies on insert: which auto-id kind the id asks for, clearing an empty id, and writing the
// id that the engine assigned back into the record.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docdb/client/mapper_type.h"
#include "docdb/client/member_mapper.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/query.h"

namespace docdb {

class BsonMapper;

class EntityMapper {
 public:
  const MapperType* Type = nullptr;
  std::vector<MemberMapper> Members;
  // The factory given at registration, as std::function<T()> of the record type (the typed
  // mapper calls it; see BsonMapper::Deserialize).
  std::shared_ptr<const void> TypedFactory;

  // The member whose field name is exactly "_id", or null.
  const MemberMapper* Id() const { return id_index_ < 0 ? nullptr : &Members[id_index_]; }
  // The member with exactly this member name, or null.
  const MemberMapper* FindByName(std::string_view member_name) const;
  // The member registered from this data member pointer, or null.
  const MemberMapper* FindByKey(const MemberKey& key) const;

  // The auto-id kind of a collection of this type: the id member's type decides when it is
  // marked auto-id, otherwise the kind given.
  BsonAutoId AutoIdKind(BsonAutoId given) const;
  // Removes an empty `_id` (null, or the zero of the kind's own type) so that the engine assigns
  // one; true when it did. Nothing happens without an auto-id id member.
  bool RemoveEmptyId(BsonDocument& document, BsonAutoId kind) const;
  // Stores the document's `_id` into the record through the id member's setter (the typed
  // collection calls it after the engine filled in the id of a document whose id it removed).
  // InvalidCastException when the record is not of this type or the id is of another kind.
  template <class T>
  void WriteBackId(T& record, const BsonDocument& document, const BsonMapper& mapper) const {
    CheckRecordType(typeid(T));
    WriteBackIdUnchecked(&record, document, mapper);
  }

  void CheckRecordType(const std::type_info& type) const;
  void WriteBackIdUnchecked(void* record, const BsonDocument& document,
                            const BsonMapper& mapper) const;
  // Called once the member list is complete.
  void Seal();

 private:
  int id_index_ = -1;
};

}  // namespace docdb
