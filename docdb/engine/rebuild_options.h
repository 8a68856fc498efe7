#pragma once
// What a rebuild writes and what it gathers: the new file's password and collation, the tag of
// its report rows and the reading errors the salvage reader recorded (stored in the new file as
// "_rebuild_errors" when SaveErrorReport is set and there are any). One rebuild's options.
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/collation.h"
#include "docdb/engine/file_reader_error.h"

namespace docdb {

struct RebuildOptions {
  RebuildOptions();

  std::string BuildId;  // the last 30 characters of a new GUID's text
  // None keeps the password of the file being rebuilt; an empty text writes it unencrypted.
  std::optional<std::string> Password;
  // None gives the engine's default collation.
  std::optional<docdb::Collation> Collation;
  std::vector<FileReaderError> Errors;
  bool SaveErrorReport = true;

  // One report row per entry of Errors, in list order.
  std::vector<BsonDocument> GetErrorReport() const;
};

}  // namespace docdb
