#pragma once
// The queries both Drive version stores share (a user's BackupFile rows, a shared drive's
// BackupTeamFile rows): indexes, look-ups by version key, MD5, file id, page and object path.
// They throw; the store classes catch and log. Keys reach queries only as parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/backup_file_snapshot.h"
#include "catalogue/drive_version_key.h"
#include "catalogue/stored_values.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "docdb/engine/generator.h"

namespace catalogue::drive_version_rows {

// The stored row of the version a key names, from the collection `files()` gives; `files` is
// called only for a key that parses, so that such a key answers none without a query. The row is
// looked up through the key index, whose joined text compares ignoring case, and then compared
// exactly.
template <class FilesOf>
auto OfKey(std::string_view key, FilesOf&& files) -> decltype(files().FindOne(nullptr));

// The key index's predicate for a file id and version.
docdb::BsonExpressionPtr KeyIndexPredicate(const std::string& file_id, int64_t version);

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
  // A shortcut finds its target's versions by file id.
  files.EnsureIndex("File_fileid_index", BsonExpression::Create("$.FileId"), false);
}

template <class FilesOf>
auto OfKey(std::string_view key, FilesOf&& files) -> decltype(files().FindOne(nullptr)) {
  std::string file_id;
  int64_t version = 0;
  if (!TryParseDriveVersionKey(key, file_id, version))
    return std::nullopt;
  for (auto& row : files().Find(KeyIndexPredicate(file_id, version))) {
    if (row.FileId == file_id && row.Version == version)
      return std::move(row);
  }
  return std::nullopt;
}

// The RemotePath of every row, read while walked; only that field is read.
docdb::Generator<OptionalText> Paths(docdb::ZoltQueryable<docdb::BsonDocument> projected);
template <class Row>
docdb::Generator<OptionalText> Paths(const docdb::ZoltCollection<Row>& files) {
  return Paths(files.Query().Select(docdb::BsonExpression::Create("$.RemotePath")));
}

// The UniqueIndexed key of every row.
template <class Row>
std::unordered_set<std::string> Keys(const docdb::ZoltCollection<Row>& files) {
  std::unordered_set<std::string> keys;
  for (const Row& row : files.FindAll())
    keys.insert(row.UniqueIndexed());
  return keys;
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

// Newest version first; ids that differ only in case are other files.
template <class Row>
std::vector<Row> VersionsOf(const docdb::ZoltCollection<Row>& files, const std::string& file_id) {
  std::vector<Row> versions = files.Query()
                                  .Where(docdb::Query::EQ("FileId", docdb::BsonValue(file_id)))
                                  .OrderByDescending("$.Version")
                                  .ToList();
  std::erase_if(versions, [&](const Row& row) { return row.FileId != file_id; });
  return versions;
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
    if (std::optional<Row> row = OfKey(
            *key, [&]() -> auto& { return files; }))
      found.push_back(std::move(*row));
  }
}

// The rows of many keys by key, read through the key index a bounded batch of keys a query. As
// with OfKey, a row answers a key only when its file id and version are exactly the key's, and
// a key that does not parse answers none. On a failure `found` keeps what was found before it.
inline constexpr size_t kKeysPerQuery = 500;
template <class Row>
void OfKeysByKey(const docdb::ZoltCollection<Row>& files, const std::vector<std::string>& keys,
                 std::unordered_map<std::string, Row>& found) {
  struct Wanted {
    std::string FileId;
    int64_t Version = 0;
    std::vector<const std::string*> Keys;
  };
  std::unordered_map<std::string, Wanted> batch;  // by the key as the index holds it
  docdb::BsonArray texts;
  auto query = [&] {
    for (Row& row : files.Query().Where(docdb::Query::In("$.FileId+$.Version", texts)).ToList()) {
      auto wanted = batch.find(row.UniqueIndexed());
      if (wanted == batch.end() || row.FileId != wanted->second.FileId ||
          row.Version != wanted->second.Version)
        continue;
      for (const std::string* key : wanted->second.Keys)
        found.emplace(*key, row);
    }
    batch.clear();
    texts.Clear();
  };
  for (const std::string& key : keys) {
    std::string file_id;
    int64_t version = 0;
    if (!TryParseDriveVersionKey(key, file_id, version))
      continue;
    std::string indexed = FileVersionKey(file_id, version);
    auto [at, added] = batch.try_emplace(indexed, Wanted{file_id, version, {}});
    at->second.Keys.push_back(&key);
    if (added)
      texts.Add(docdb::BsonValue(std::move(indexed)));
    if (batch.size() == kKeysPerQuery)
      query();
  }
  if (!batch.empty())
    query();
}

// The versions whose object is `path` (compared ignoring case, so the count never falls short).
template <class Row>
int64_t CountWithPath(const docdb::ZoltCollection<Row>& files, const std::string& path) {
  return files.Count(docdb::Query::EQ("RemotePath", docdb::BsonValue(path)));
}

}  // namespace catalogue::drive_version_rows
