#pragma once
// What the rebuild reads from an old file, whatever its format: its pragmas, its collections,
// their index definitions and their documents. Open comes first; the sequences are lazy and read
// the file as they are enumerated, so the reader must outlive them.
#include <map>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/engine/generator.h"

namespace docdb {

struct IndexInfo {
  std::string Collection;
  std::string Name;
  std::string Expression;
  bool Unique = false;
};

class IFileReader {
 public:
  virtual ~IFileReader() = default;

  virtual void Open() = 0;
  virtual std::map<std::string, BsonValue> GetPragmas() = 0;
  virtual std::vector<std::string> GetCollections() = 0;
  virtual std::vector<IndexInfo> GetIndexes(const std::string& collection) = 0;
  virtual Generator<BsonDocument> GetDocuments(const std::string& collection) = 0;
  virtual void Dispose() = 0;
};

}  // namespace docdb
