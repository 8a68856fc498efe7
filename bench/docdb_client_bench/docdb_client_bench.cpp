// Shared-mode cycles as the catalogue runs them: open the file, one indexed lookup or one insert
// of a 30-field record, close; beside SQLite 3 (WAL mode, synchronous=FULL) opening a connection,
// doing the same through a prepared statement, and closing it. Both on files of 1,000 records in
// the same temporary folder, measured in the same run. Rows (microseconds per cycle, lower is
// better):
//   shared_lookup_cycle            1,000 cycles of open, lookup by an indexed field, close
//   shared_insert_cycle            1,000 cycles of open, insert one record, close
//   shared_lookup_cycle_encrypted  shared_lookup_cycle on a password-encrypted file (the peer is
//                                  plain SQLite, which has no encryption)
// The records are built as documents here; the catalogue maps its records to the same shape.
// DOCDB_BENCH_CYCLES sets the number of cycles (default 1000).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/docdb_bench_support.h"
#include "docdb/client/shared_engine.h"
#include "docdb/client/zolt_database.h"
#include "docdb/document/query.h"

namespace {

using namespace docdb;
using docdb_bench::Microseconds;
using docdb_bench::PrintResult;
using docdb_bench::Settings;
using docdb_bench::Sqlite;

// Ids 0 to 999 come from the fill; the insert cycles carry on from this number.
constexpr int kRecords = 1000;
// Counts Key and F1 to F29, but not the separate id.
constexpr int kFields = 30;

std::string Key(int id) {
  char text[48];
  std::snprintf(text, sizeof(text), "user%06d@example.com", id);
  return text;
}

// Field i of record id: the indexed key, then texts, numbers, flags and dates in turn.
std::string FieldName(int i) {
  std::string name = i == 0 ? "Key" : "F";
  if (i != 0)
    name += std::to_string(i);
  return name;
}
enum class Kind { Text, Int, Long, Bool, Double };
// After Key the kinds repeat every five fields: F1 is Int, F2 Long, F3 Bool, F4 Double, F5 Text.
// Record and BindRecord both switch on this, so the two sides store the same kinds of value.
Kind FieldKind(int i) {
  static const Kind kinds[] = {Kind::Text, Kind::Int, Kind::Long, Kind::Bool, Kind::Double};
  return i == 0 ? Kind::Text : kinds[i % 5];
}
std::string TextField(int id, int i) {
  return "value " + std::to_string(i) + " of record " + std::to_string(id);
}

// --- ours ---

BsonDocument Record(int id) {
  BsonDocument document;
  document.Set("_id", BsonValue(id));
  for (int i = 0; i < kFields; ++i) {
    switch (FieldKind(i)) {
      case Kind::Text:
        document.Set(FieldName(i), BsonValue(i == 0 ? Key(id) : TextField(id, i)));
        break;
      case Kind::Int:
        document.Set(FieldName(i), BsonValue(int32_t{id * i}));
        break;
      case Kind::Long:
        // The id is widened before multiplying, since the product passes the int32 range from id
        // 2148 on, which a larger cycle count reaches. BindRecord must use the same formula.
        document.Set(FieldName(i), BsonValue(int64_t{id} * 1000003 + i));
        break;
      case Kind::Bool:
        document.Set(FieldName(i), BsonValue((id + i) % 2 == 0));
        break;
      case Kind::Double:
        document.Set(FieldName(i), BsonValue(id / 7.0 + i));
        break;
    }
  }
  return document;
}

void Fill(const EngineSettings& settings) {
  ZoltDatabase db(settings, ConnectionType::Shared);
  // The index exists before the records arrive, as in FillSqlite, and all the records then go in
  // through one Insert call.
  db.Engine().EnsureIndex("records", "Key", BsonExpression::Create("$.Key"), true);
  std::vector<BsonDocument> records;
  for (int id = 0; id < kRecords; ++id)
    records.push_back(Record(id));
  db.Engine().Insert("records", FromVector(std::move(records)), BsonAutoId::Int32);
}

// Returns the average for one cycle. Everything declared in the loop body is destroyed at the end
// of each pass, the reader before the database, so opening and closing both fall inside the
// measured time.
double LookupCycles(const EngineSettings& settings, int cycles) {
  return Microseconds([&] {
           for (int c = 0; c < cycles; ++c) {
             ZoltDatabase db(settings, ConnectionType::Shared);
             auto query = std::make_shared<Query>();
             // 7 and 1000 share no factor, so 1,000 cycles visit each filled record once in
             // scattered order: c = 142 looks up id 994 and c = 143 wraps to id 1.
             query->Where.push_back(Query::EQ("Key", BsonValue(Key(c * 7 % kRecords))));
             auto reader = db.Engine().Query("records", query);
             // Every record has an integer F1, so a null here means the wrong document came back.
             if (!reader->Read() || reader->Current()["F1"].IsNull())
               throw std::runtime_error("record not found");
           }
         }) /
         cycles;
}

// New ids start at kRecords, so cycle 0 inserts 1000 and no filled record is repeated. A second
// call on the same file would start from the same ids again.
double InsertCycles(const EngineSettings& settings, int cycles) {
  return Microseconds([&] {
           for (int c = 0; c < cycles; ++c) {
             ZoltDatabase db(settings, ConnectionType::Shared);
             db.Engine().Insert("records",
                                FromVector(std::vector<BsonDocument>{Record(kRecords + c)}),
                                BsonAutoId::Int32);
           }
         }) /
         cycles;
}

// --- SQLite ---

std::string InsertSql() {
  // The column order here fixes the parameter order BindRecord relies on: id, Key, then F1 to F29,
  // 31 in all.
  std::string columns = "id";
  std::string values = "?";
  for (int i = 0; i < kFields; ++i) {
    columns += ',';
    columns += FieldName(i);
    values += ",?";
  }
  return "INSERT INTO records(" + columns + ") VALUES(" + values + ")";
}

void BindRecord(sqlite3_stmt* statement, int id) {
  sqlite3_bind_int(statement, 1, id);
  for (int i = 0; i < kFields; ++i) {
    // SQLite numbers parameters from 1 and the id takes the first, so Key goes to 2 and F29 to 31.
    int slot = i + 2;
    switch (FieldKind(i)) {
      case Kind::Text: {
        std::string text = i == 0 ? Key(id) : TextField(id, i);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the string is gone
        // before the statement is stepped.
        sqlite3_bind_text(statement, slot, text.c_str(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        break;
      }
      case Kind::Int:
        sqlite3_bind_int(statement, slot, id * i);
        break;
      case Kind::Long:
        sqlite3_bind_int64(statement, slot, int64_t{id} * 1000003 + i);
        break;
      case Kind::Bool:
        sqlite3_bind_int(statement, slot, (id + i) % 2 == 0);
        break;
      case Kind::Double:
        sqlite3_bind_double(statement, slot, id / 7.0 + i);
        break;
    }
  }
}

// An insert expects SQLITE_DONE and a lookup SQLITE_ROW, so a key that matches nothing throws
// here.
void Step(sqlite3_stmt* statement, int expected) {
  if (sqlite3_step(statement) != expected)
    throw std::runtime_error("sqlite step failed");
}

void FillSqlite(const std::filesystem::path& path) {
  Sqlite sqlite(path);
  std::string columns = "id INTEGER PRIMARY KEY";
  // The fields are declared without a type, so SQLite keeps each value in the form it was bound.
  for (int i = 0; i < kFields; ++i) {
    columns += ',';
    columns += FieldName(i);
  }
  sqlite.Exec("CREATE TABLE records(" + columns + ")");
  sqlite.Exec("CREATE UNIQUE INDEX records_key ON records(Key)");
  // One transaction covers the whole fill; otherwise each insert would commit, and sync, on its
  // own.
  sqlite.Exec("BEGIN");
  sqlite3_stmt* insert = sqlite.Prepare(InsertSql());
  for (int id = 0; id < kRecords; ++id) {
    BindRecord(insert, id);
    Step(insert, SQLITE_DONE);
    // A stepped statement must be reset before it can be bound again. Old bindings survive the
    // reset, but BindRecord overwrites all of them.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite.Exec("COMMIT");
}

double SqliteLookupCycles(const std::filesystem::path& path, int cycles) {
  return Microseconds([&] {
           for (int c = 0; c < cycles; ++c) {
             Sqlite sqlite(path);
             // A statement belongs to its connection, so it has to be prepared anew in each cycle.
             sqlite3_stmt* lookup = sqlite.Prepare("SELECT * FROM records WHERE Key = ?");
             std::string key = Key(c * 7 % kRecords);
             sqlite3_bind_text(lookup, 1, key.c_str(), static_cast<int>(key.size()),
                               SQLITE_TRANSIENT);
             Step(lookup, SQLITE_ROW);
             // Result columns count from 0: id, Key, then F1 at 2, the same field LookupCycles
             // checks.
             if (sqlite3_column_type(lookup, 2) == SQLITE_NULL)
               throw std::runtime_error("record not found");
             sqlite3_finalize(lookup);
           }
         }) /
         cycles;
}

double SqliteInsertCycles(const std::filesystem::path& path, int cycles) {
  // The SQL text is the same for every cycle, so it is built before the clock starts.
  const std::string sql = InsertSql();
  return Microseconds([&] {
           for (int c = 0; c < cycles; ++c) {
             Sqlite sqlite(path);
             sqlite3_stmt* insert = sqlite.Prepare(sql);
             BindRecord(insert, kRecords + c);
             Step(insert, SQLITE_DONE);
             sqlite3_finalize(insert);
           }
         }) /
         cycles;
}

}  // namespace

int main() {
  const char* cycles_text = std::getenv("DOCDB_BENCH_CYCLES");
  const int cycles = cycles_text ? std::atoi(cycles_text) : 1000;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("docdb_client_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  NamedLockOptions lock_options;
  lock_options.Folder = folder / "locks";
  // Set before the first database is opened, so the fills and all cycles use the lock folder
  // inside the temporary one, which is removed at the end.
  SharedEngine::SetDefaultLockOptions(lock_options);
  try {
    EngineSettings plain = Settings(folder / "plain.db9", false);
    EngineSettings encrypted = Settings(folder / "encrypted.db9", true);
    Fill(plain);
    Fill(encrypted);
    FillSqlite(folder / "peer.sqlite");

    // The plain lookups come before the inserts, while both files still hold just the 1,000 filled
    // records.
    double ours = LookupCycles(plain, cycles);
    PrintResult("shared_lookup_cycle", ours, SqliteLookupCycles(folder / "peer.sqlite", cycles),
                "us");
    ours = InsertCycles(plain, cycles);
    PrintResult("shared_insert_cycle", ours, SqliteInsertCycles(folder / "peer.sqlite", cycles),
                "us");
    ours = LookupCycles(encrypted, cycles);
    PrintResult("shared_lookup_cycle_encrypted", ours,
                SqliteLookupCycles(folder / "peer.sqlite", cycles), "us");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  // The helpers keep their databases and connections local, so these are closed by the time the
  // folder goes.
  std::filesystem::remove_all(folder);
  return 0;
}
