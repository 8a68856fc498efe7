#pragma once
// The client of one database file: made from a connection string or from engine settings, it
// holds the engine (the engine itself in direct mode, SharedEngine in shared mode), runs command
// texts with their values as parameters, and exposes transactions, the checkpoint, the rebuild
// and two header settings. It takes no locks of its own; destroying it disposes the engine, so
// every reader it gave out must be destroyed first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/connection_string.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/bson_document.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/i_zolt_engine.h"
#include "docdb/engine/rebuild_options.h"

namespace docdb {

class ZoltDatabase {
 public:
  // Parses the text (ConnectionString's errors) and opens its engine. Records map through
  // `mapper`, BsonMapper::Global() when none is given; it must outlive the database.
  explicit ZoltDatabase(std::string_view connection_string, const BsonMapper* mapper = nullptr);
  explicit ZoltDatabase(const ConnectionString& connection_string,
                        const BsonMapper* mapper = nullptr);
  // For callers that hold the path and password as values: nothing is parsed.
  ZoltDatabase(EngineSettings settings, ConnectionType connection,
               const BsonMapper* mapper = nullptr);
  ~ZoltDatabase();
  ZoltDatabase(const ZoltDatabase&) = delete;
  ZoltDatabase& operator=(const ZoltDatabase&) = delete;

  // Runs one command; values reach it only through `parameters` (@name in the text). The reader
  // keeps the command's text alive; in shared mode it holds the file until destroyed.
  std::unique_ptr<IBsonDataReader> Execute(std::string_view command,
                                           std::optional<BsonDocument> parameters = std::nullopt);
  // The same with positional values, written @0, @1, ... in the text; an absent value is null.
  std::unique_ptr<IBsonDataReader> Execute(std::string_view command,
                                           const std::vector<std::optional<BsonValue>>& values);
  // {"0": values[0], "1": values[1], ...}.
  static BsonDocument PositionalParameters(const std::vector<std::optional<BsonValue>>& values);

  bool BeginTrans();
  bool Commit();
  bool Rollback();
  int Checkpoint();
  // Bytes saved. As the engine's rebuild: absent options write an unencrypted file in the default
  // collation, so an encrypted file's caller passes its password.
  int64_t Rebuild(const RebuildOptions* options = nullptr);

  // The header's "USER_VERSION" (0 in a new file).
  int32_t UserVersion();
  // Sets the header's "UTC_DATE".
  void UtcDate(bool value);

  // The documents themselves: insert, update, query, indexes and collections.
  IZoltEngine& Engine() { return *engine_; }

  // The typed collection of T, named after T's registration unless `name` is given. It keeps a
  // reference to this database's engine, so the database must outlive it and its queries.
  template <class T>
  ZoltCollection<T> GetCollection(std::optional<std::string> name = std::nullopt,
                                  BsonAutoId auto_id = BsonAutoId::ObjectId) {
    return ZoltCollection<T>(*engine_, *mapper_, std::move(name), auto_id);
  }

  // Disposes the engine (once).
  void Dispose();

 private:
  std::unique_ptr<IZoltEngine> engine_;
  const BsonMapper* mapper_;
  bool disposed_ = false;
};

}  // namespace docdb
