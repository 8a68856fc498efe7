#pragma once
// The descriptor of one index of a collection, stored in the collection page: slot, type,
// name, expression text, unique flag, head and tail node addresses, a reserved byte and the
// head of the index's free list of index pages. BsonExpr is the text parsed (one shared parse
// per text).
#include <cstdint>
#include <string>

#include "docdb/document/bson_expression.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/buffer_writer.h"
#include "docdb/document/page_address.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

class CollectionIndex {
 public:
  CollectionIndex(uint8_t slot, uint8_t index_type, std::string name, std::string expression,
                  bool unique);
  explicit CollectionIndex(BufferReader& reader);

  void UpdateBuffer(BufferWriter& writer) const;

  static int GetLength(const CollectionIndex& index) {
    return GetLength(index.Name, index.Expression);
  }
  // UTF-8 bytes of name and expression, their terminators and the 18 fixed bytes.
  static int GetLength(const std::string& name, const std::string& expression) {
    return static_cast<int>(name.size() + expression.size()) + 20;
  }

  uint8_t Slot;
  uint8_t IndexType;
  std::string Name;
  std::string Expression;
  BsonExpressionPtr BsonExpr;
  bool Unique;
  PageAddress Head;
  PageAddress Tail;
  uint8_t Reserved = 1;
  uint32_t FreeIndexPageList = kNoPage;  // IndexFreeList: first page with room for a node
};

}  // namespace docdb
