/*
 * Builds the predicate that finds a version through the key index, and streams stored object paths
 * one row at a time.
 */
#include "catalogue/drive_version_rows.h"

#include <utility>

#include "catalogue/backup_file.h"

namespace catalogue::drive_version_rows {

docdb::BsonExpressionPtr KeyIndexPredicate(const std::string& file_id, int64_t version) {
  return docdb::BsonExpression::Create("$.FileId + $.Version = @0",
                                       {docdb::BsonValue(FileVersionKey(file_id, version))});
}

docdb::Generator<OptionalText> Paths(docdb::ZoltQueryable<docdb::BsonDocument> projected) {
  for (docdb::BsonDocument& row : projected.ToEnumerable()) {
    const docdb::BsonValue* stored = row.Find("RemotePath");
    // Stays absent when RemotePath is missing or not text; the row still yields an entry, so
    // entries and rows match in number.
    OptionalText path;
    if (stored != nullptr && stored->IsString())
      path = stored->AsString();
    co_yield std::move(path);  // a named value: GCC 12 mishandles temporaries in co_yield
  }
}

}  // namespace catalogue::drive_version_rows
