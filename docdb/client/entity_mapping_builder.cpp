/*
 * Collects the members of one record type and hands them over as a finished EntityMapper. Each
 * member gets a write and a read function, made of a plain function pointer and a MemberPlace:
 * in-place members are reached by offset and type, the others through a stored closure that
 * CallWrite or CallRead unpacks. AddMember guards the list against clashing field names, and Build
 * seals and releases the mapper.
 */
#include "docdb/client/entity_mapping_builder.h"

#include "docdb/document/string_extensions.h"

namespace docdb {
namespace {

using WriteClosure = std::function<bool(const void*, const BsonMapper&, int, BsonValue&)>;
using ReadClosure = std::function<void(void*, const BsonValue&, const BsonMapper&)>;

// The closure is held as an untyped pointer, so the cast is right only for a place made by
// WriteThrough. CallRead pairs with ReadThrough in the same way; swapping them would be undefined
// behaviour.
bool CallWrite(const MemberPlace& place, const void* record, const BsonMapper& mapper, int depth,
               BsonValue& out) {
  return (*static_cast<const WriteClosure*>(place.Closure.get()))(record, mapper, depth, out);
}

void CallRead(const MemberPlace& place, void* record, const BsonValue& value,
              const BsonMapper& mapper) {
  (*static_cast<const ReadClosure*>(place.Closure.get()))(record, value, mapper);
}

}  // namespace

EntityMappingBuilderBase::EntityMappingBuilderBase(const MapperType& type,
                                                   std::shared_ptr<const void> factory)
    : entity_(std::make_unique<EntityMapper>()) {
  // Only the address is kept, so the MapperType must outlive the entity.
  entity_->Type = &type;
  entity_->TypedFactory = std::move(factory);
}

// Names that differ only in case clash: after "Name", a field "name" is refused. The check comes
// before the insertion, so a refused member leaves the list as it was.
void EntityMappingBuilderBase::AddMember(MemberMapper member) {
  for (const MemberMapper& existing : entity_->Members) {
    if (NamesEqualIgnoreCase(existing.FieldName, member.FieldName))
      throw InvalidOperationException("Field '" + member.FieldName +
                                      "' is already registered for " + entity_->Type->full_name +
                                      ".");
  }
  entity_->Members.push_back(std::move(member));
}

// Sealing here, after all members are in, lets the id position be found. The mapper is moved out,
// so the builder holds none afterwards and must not be used again.
std::unique_ptr<EntityMapper> EntityMappingBuilderBase::Build() && {
  entity_->Seal();
  return std::move(entity_);
}

void EntityMappingBuilderBase::CheckNames(const std::string& member_name,
                                          const std::string& field_name) {
  mapper_detail::CheckName(member_name, "memberName");
  mapper_detail::CheckName(field_name, "fieldName");
}

MemberMapper EntityMappingBuilderBase::NewMember(std::string member_name, std::string field_name,
                                                 bool auto_id, const MapperType& type) {
  MemberMapper member;
  member.MemberName = std::move(member_name);
  member.FieldName = std::move(field_name);
  // Hashes the stored name, because the parameter has already been moved from.
  member.FieldHash = FoldedNameHash(member.FieldName);
  member.ValueType = member.ItemType = &type;
  member.AutoId = auto_id;
  return member;
}

void EntityMappingBuilderBase::AddInPlace(std::string&& member_name, std::string&& field_name,
                                          bool auto_id,
                                          const mapper_detail::InPlaceConversion& conversion,
                                          const MemberKey& key) {
  // An empty field name takes the member name, so member "Age" is stored as field "Age". This must
  // happen before the name check and before member_name is moved away.
  if (field_name.empty())
    field_name = member_name;
  CheckNames(member_name, field_name);
  const MapperType& type = conversion.value_type();
  MemberMapper member = NewMember(std::move(member_name), std::move(field_name), auto_id, type);
  member.ItemType = &conversion.item_type();
  member.HasCustomSerialize = member.HasCustomDeserialize = conversion.custom;
  member.Key = key;
  MemberPlace place{key.offset, &type, nullptr};
  // The write function takes a copy of the place and the read function takes the original, so the
  // move has to come second.
  member.Write = MemberMapper::WriteFunction(conversion.write, place);
  member.Read = MemberMapper::ReadFunction(conversion.read, std::move(place));
  AddMember(std::move(member));
}

// The place carries offset 0 and no type, because the closure itself knows how to reach the value.
// Shared ownership keeps the closure alive as long as a function refers to it.
MemberMapper::WriteFunction EntityMappingBuilderBase::WriteThrough(WriteClosure write) {
  return MemberMapper::WriteFunction(
      &CallWrite, MemberPlace{0, nullptr, std::make_shared<const WriteClosure>(std::move(write))});
}

MemberMapper::ReadFunction EntityMappingBuilderBase::ReadThrough(ReadClosure read) {
  return MemberMapper::ReadFunction(
      &CallRead, MemberPlace{0, nullptr, std::make_shared<const ReadClosure>(std::move(read))});
}

}  // namespace docdb
