#pragma once
// The CSV form of $file ("$file_csv", reached only through $file). Output writes a header line
// of the first document's field names (unless "header" is false) and one line per document with
// those fields only; input yields one document of String values per line, its field names from
// the "header" array option or from the first line.
#include <memory>
#include <optional>
#include <string>

#include "docdb/engine/file_folder.h"
#include "docdb/engine/system_collection.h"
#include "docdb/engine/text_file.h"

namespace docdb {

class SysFileCsv : public SystemCollection {
 public:
  explicit SysFileCsv(std::shared_ptr<const FileFolder> folder);

  Generator<BsonDocument> Input(const BsonValue& options) override;
  int Output(Generator<BsonDocument> source, const BsonValue& options) override;

  // One cell: null for values without a CSV form, JSON text for numbers, texts and booleans,
  // quoted texts for binaries, ids and dates (UTC, seven fraction digits).
  static void WriteValue(const BsonValue& value, std::string& out);

  // Reads CSV values from a text file, one at a time.
  class ValueReader {
   public:
    ValueReader(TextFileReader& reader, char32_t delimiter)
        : reader_(reader), delimiter_(delimiter) {}
    // The next value, or none at the end of the input; `line_end` tells whether the value ended
    // its line (always set at the end of the input). An empty unquoted value before a line break
    // is read as "" (not as the first value of the next line).
    std::optional<std::string> ReadString(bool& line_end);

   private:
    TextFileReader& reader_;
    char32_t delimiter_;
    bool after_delimiter_ = false;
  };

 private:
  Generator<BsonDocument> ReadRows(BsonValue options);

  std::shared_ptr<const FileFolder> folder_;
};

// The first character of a "delimiter" option: IndexOutOfRangeException when empty.
char32_t DelimiterOf(const std::string& text);

}  // namespace docdb
