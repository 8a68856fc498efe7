#pragma once
// $file: reads documents from a CSV or JSON file (FROM $file('data.csv')) and writes a query's
// results to one (INTO $file({filename: 'out.json', pretty: true})). The format comes from the
// "format" option or the file name's extension. Files live only inside the folder of the
// engine settings (see FileFolder): without one, and for a name that leads out of it, $file is
// refused before any file is touched.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "docdb/engine/file_folder.h"
#include "docdb/engine/system_collection.h"

namespace docdb {

class SysFile : public SystemCollection {
 public:
  explicit SysFile(std::optional<std::string> folder);

  // Lazy: the format and the name are checked at once, the file is opened at the first read.
  Generator<BsonDocument> Input(const BsonValue& options) override;
  int Output(Generator<BsonDocument> source, const BsonValue& options) override;

  // The "filename" option: ZoltException code 0 when absent, InvalidCastException when not text.
  static std::string GetFileName(const BsonValue& options);

 private:
  // The format collection for the options (after the checks of the file name).
  SystemCollection& GetFormat(const BsonValue& options);

  std::shared_ptr<FileFolder> folder_;
  std::map<std::string, std::shared_ptr<SystemCollection>> formats_;  // by lower-case name
};

}  // namespace docdb
