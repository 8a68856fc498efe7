#pragma once
// The JSON form of $file ("$file_json", reached only through $file): a file holding one JSON
// array of documents. Output writes "[", the documents separated by "," and line breaks, and
// "]"; input yields the array's documents one at a time, reading only as far as it needs.
#include <memory>

#include "docdb/engine/file_folder.h"
#include "docdb/engine/system_collection.h"

namespace docdb {

class SysFileJson : public SystemCollection {
 public:
  explicit SysFileJson(std::shared_ptr<const FileFolder> folder);

  // ZoltException 203 (unexpected token) when the file holds something other than an array,
  // code 0 when an element of the array is not a document.
  Generator<BsonDocument> Input(const BsonValue& options) override;
  int Output(Generator<BsonDocument> source, const BsonValue& options) override;

 private:
  Generator<BsonDocument> ReadArray(BsonValue options);

  std::shared_ptr<const FileFolder> folder_;
};

}  // namespace docdb
