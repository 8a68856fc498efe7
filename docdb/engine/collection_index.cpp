#include "docdb/engine/collection_index.h"

namespace docdb {

CollectionIndex::CollectionIndex(uint8_t slot, uint8_t index_type, std::string name,
                                 std::string expression, bool unique)
    : Slot(slot),
      IndexType(index_type),
      Name(std::move(name)),
      Expression(std::move(expression)),
      BsonExpr(BsonExpression::Create(Expression, BsonDocument())),
      Unique(unique) {}

CollectionIndex::CollectionIndex(BufferReader& reader) {
  Slot = reader.ReadByte();
  IndexType = reader.ReadByte();
  Name = reader.ReadCString();
  Expression = reader.ReadCString();
  Unique = reader.ReadBoolean();
  Head = reader.ReadPageAddress();
  Tail = reader.ReadPageAddress();
  Reserved = reader.ReadByte();
  FreeIndexPageList = reader.ReadUInt32();
  BsonExpr = BsonExpression::Create(Expression, BsonDocument());
}

void CollectionIndex::UpdateBuffer(BufferWriter& writer) const {
  writer.Write(Slot);
  writer.Write(IndexType);
  writer.WriteCString(Name);
  writer.WriteCString(Expression);
  writer.Write(Unique);
  writer.Write(Head);
  writer.Write(Tail);
  writer.Write(Reserved);
  writer.Write(FreeIndexPageList);
}

}  // namespace docdb
