#pragma once
// The queries both Drive version stores share (a user's BackupFile rows, a shared drive's
// BackupTeamFile rows): indexes, look-ups by version key, MD5, file id, page and object path.
// They throw; the store classes catch and log. Keys reach queries only as parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/backup_file_snapshot.h"
#include "catalogue/stored_values.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "docdb/engine/generator.h"

namespace catalogue::drive_version_rows {

// The rows of one version (its file id, its version as a 64-bit integer); none when the key does
// not parse: the caller then answers "not found" without touching the file.
docdb::BsonExpressionPtr KeyPredicate(std::string_view key);
inline docdb::BsonExpressionPtr KeyPredicate(const std::string& key) {
  return KeyPredicate(std::string_view(key));
}
inline docdb::BsonExpressionPtr KeyPredicate(const OptionalText& key) {
  return key ? KeyPredicate(std::string_view(*key)) : nullptr;
}

// The unique key index, the MD5 index and the name index by the names the store gives, then the
// object path index by which a shared object's versions are counted.
template <class Row>
void EnsureIndexes(docdb::ZoltCollection<Row>& files, const char* key_index,
                   const char* md5_index) {
  using docdb::BsonExpression;
  files.EnsureIndex(key_index, BsonExpression::Create("$.FileId + $.Version"), true);
  files.EnsureIndex(md5_index, BsonExpression::Create("$.md5Checksum"), false);
  files.EnsureIndex("File_name_index", BsonExpression::Create("$.Name"), false);
  files.EnsureIndex("File_remotepath_index", BsonExpression::Create("$.RemotePath"), false);
}

// The RemotePath of every row, read while walked; only that field is read.
docdb::Generator<OptionalText> Paths(docdb::ZoltQueryable<docdb::BsonDocument> projected);
template <class Row>
docdb::Generator<OptionalText> Paths(const docdb::ZoltCollection<Row>& files) {
  return Paths(files.Query().Select(docdb::BsonExpression::Create("$.RemotePath")));
}

// The first row the engine lists with that MD5 whose FileSize is `size`.
template <class Row>
std::optional<Row> WithMd5(const docdb::ZoltCollection<Row>& files, const std::string& md5,
                           int64_t size) {
  for (Row& row : files.Find(docdb::Query::EQ("md5Checksum", docdb::BsonValue(md5)))) {
    if (row.FileSize == size)
      return std::move(row);
  }
  return std::nullopt;
}

// Newest version first.
template <class Row>
std::vector<Row> VersionsOf(const docdb::ZoltCollection<Row>& files, const std::string& file_id) {
  return files.Query()
      .Where(docdb::Query::EQ("FileId", docdb::BsonValue(file_id)))
      .OrderByDescending("$.Version")
      .ToList();
}

// The versions the first `limit` rows of a page reference, in the engine's order.
template <class Row>
std::vector<Row> OfPage(const docdb::ZoltCollection<Row>& files,
                        const std::vector<BackupFileSnapshot>& page, size_t limit) {
  docdb::BsonArray keys;
  for (size_t at = 0; at < page.size() && at < limit; ++at)
    keys.Add(docdb::BsonValue(page[at].UniqueIndexed()));
  return files.Query().Where(docdb::Query::In("$.FileId+$.Version", keys)).ToList();
}

// Appends the versions of the keys to `found` in key order, each key once; absent, empty and
// unparsable keys are skipped. On a failure `found` keeps what was found before it.
template <class Row>
void OfKeys(const docdb::ZoltCollection<Row>& files, const std::vector<OptionalText>& keys,
            std::vector<Row>& found) {
  std::unordered_set<std::string> seen;
  for (const OptionalText& key : keys) {
    if (!key || key->empty() || !seen.insert(*key).second)
      continue;
    docdb::BsonExpressionPtr version = KeyPredicate(key);
    if (version == nullptr)
      continue;
    if (std::optional<Row> row = files.FindOne(version))
      found.push_back(std::move(*row));
  }
}

// The versions whose object is `path` (compared ignoring case, so the count never falls short).
template <class Row>
int64_t CountWithPath(const docdb::ZoltCollection<Row>& files, const std::string& path) {
  return files.Count(docdb::Query::EQ("RemotePath", docdb::BsonValue(path)));
}

}  // namespace catalogue::drive_version_rows
