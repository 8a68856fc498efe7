#include "catalogue/drive_version_rows.h"

#include <utility>

#include "catalogue/drive_version_key.h"

namespace catalogue::drive_version_rows {

docdb::BsonExpressionPtr KeyPredicate(std::string_view key) {
  std::string file_id;
  int64_t version = 0;
  if (!TryParseDriveVersionKey(key, file_id, version))
    return nullptr;
  return docdb::Query::And(docdb::Query::EQ("FileId", docdb::BsonValue(file_id)),
                           docdb::Query::EQ("Version", docdb::BsonValue(version)));
}

docdb::Generator<OptionalText> Paths(docdb::ZoltQueryable<docdb::BsonDocument> projected) {
  for (docdb::BsonDocument& row : projected.ToEnumerable()) {
    const docdb::BsonValue* stored = row.Find("RemotePath");
    OptionalText path;
    if (stored != nullptr && stored->IsString())
      path = stored->AsString();
    co_yield std::move(path);  // a named value: GCC 12 mishandles temporaries in co_yield
  }
}

}  // namespace catalogue::drive_version_rows
