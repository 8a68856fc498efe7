#include "docdb/engine/collection_index.h"

#include <mutex>
#include <unordered_map>

namespace docdb {
namespace {

// Every snapshot reads its collection page anew, and parsing the index expressions each time
// was a large share of a point query. Index expressions carry no parameters and an expression
// never changes once created, so one parse serves every page and thread.
BsonExpressionPtr IndexExpression(const std::string& text) {
  static constexpr size_t kMaxEntries = 1024;
  static std::mutex mutex;
  static std::unordered_map<std::string, BsonExpressionPtr> parsed;
  {
    std::lock_guard lock(mutex);
    auto found = parsed.find(text);
    if (found != parsed.end())
      return found->second;
  }
  BsonExpressionPtr expression = BsonExpression::Create(text, BsonDocument());
  std::lock_guard lock(mutex);
  if (parsed.size() >= kMaxEntries)
    parsed.clear();
  parsed.emplace(text, expression);
  return expression;
}

}  // namespace

CollectionIndex::CollectionIndex(uint8_t slot, uint8_t index_type, std::string name,
                                 std::string expression, bool unique)
    : Slot(slot),
      IndexType(index_type),
      Name(std::move(name)),
      Expression(std::move(expression)),
      BsonExpr(IndexExpression(Expression)),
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
  BsonExpr = IndexExpression(Expression);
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
