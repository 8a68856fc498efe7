// The storage engine beside SQLite 3 in WAL mode with synchronous=FULL, both on files in the
// same temporary folder, measured in the same run. Rows (milliseconds unless noted, lower is
// better):
//   insert_100k_txn          100,000 inserts in one transaction, one secondary index
//   lookup_id_100k           100,000 point lookups by primary key
//   lookup_index_100k        100,000 point lookups through the secondary index
//   single_doc_txn_1000      1,000 transactions of one insert each (each commit durable)
//   open_insert_close_1000   1,000 cycles of open, insert one row, close
//   file_size_100k           bytes on disk after the 100,000 inserts (data and log files)
//   range_order_offset_1m    indexed range, ORDER BY the index, OFFSET 10000 LIMIT 50, 1M rows
//   count_filter_1m          COUNT of rows matching a filter on an unindexed field, 1M rows
//   group_sum_1m             GROUP BY a field with SUM, 1M rows
//   sort_spill_1m            ORDER BY an unindexed field over 1M rows (spills to sort storage)
//   encrypted_insert_100k    like insert_100k_txn on a password-encrypted file (the peer is
//                            plain SQLite, which has no encryption)
//   encrypted_lookup_100k    like lookup_id_100k on the encrypted file
//   encryption_cost_insert   encrypted_insert_100k beside our own plain insert_100k_txn
//   encryption_cost_lookup   encrypted_lookup_100k beside our own plain lookup_id_100k
//   peak_memory_1m           peak resident memory over the 1M-row work (insert and the four
//                            queries above), each side in a child process of its own (megabytes)
//   peak_memory_budget_1m    our peak from peak_memory_1m beside the engine's page-cache budget
// The insert rows run every side in five alternating turns, each into a fresh file; the lookup
// rows in ten alternating turns over the same keys. The encryption rows take part in the same
// turns as the plain rows they are set beside.
// DOCDB_BENCH_ROWS scales the 1M-row rows (default 1000000).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/bench_child.h"
#include "bench/docdb_bench_support.h"
#include "docdb/document/query.h"
#include "docdb/engine/zolt_engine.h"

namespace {

using namespace docdb;
using docdb_bench::Milliseconds;
using docdb_bench::PrintResult;
using docdb_bench::Settings;

int64_t FolderBytes(const std::filesystem::path& folder, const std::string& prefix) {
  int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0)
      total += entry.file_size();
  }
  return total;
}

// --- the engine ---

BsonDocument Row(int id, std::mt19937& random) {
  BsonDocument document;
  document.Set("_id", BsonValue(id));
  document.Set("name", BsonValue("user" + std::to_string(random() % 1000000)));
  document.Set("age", BsonValue(static_cast<int32_t>(random() % 100)));
  document.Set("city", BsonValue("city" + std::to_string(random() % 50)));
  document.Set("score", BsonValue(static_cast<int32_t>(random() % 10000)));
  return document;
}

Generator<BsonDocument> Rows(int from, int count, uint32_t seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i)
    co_yield Row(from + i, random);
}

int Drain(std::unique_ptr<IBsonDataReader> reader) {
  int count = 0;
  while (reader->Read())
    count++;
  return count;
}

std::shared_ptr<Query> Where(BsonExpressionPtr predicate) {
  auto query = std::make_shared<Query>();
  query->Where.push_back(std::move(predicate));
  return query;
}

// 100,000 inserts in one transaction, into a collection with the name index.
double InsertRows(ZoltEngine& engine, int n) {
  engine.EnsureIndex("docs", "name", BsonExpression::Create("$.name"), false);
  return Milliseconds([&] {
    engine.BeginTrans();
    engine.Insert("docs", Rows(0, n, 1), BsonAutoId::Int32);
    engine.Commit();
  });
}

void RemoveFiles(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0)
      files.push_back(entry.path());
  }
  for (const auto& file : files)
    std::filesystem::remove(file);
}

// Each side's share of one turn: the time of the work it measures (milliseconds), which may
// leave out what the turn does around it.
using TurnWork = std::function<double(size_t turn)>;

// The sides' work in `turns` turns, side after side in each, so that a change of the shared
// machine's speed during the run falls on all alike (it moved whole runs by half); each turn
// begins with the next side, as the first after another's work can pay for what that left
// (memory given back, caches filled). Each side's total time.
std::vector<double> InTurns(const std::vector<TurnWork>& sides, size_t turns) {
  std::vector<double> totals(sides.size(), 0.0);
  for (size_t turn = 0; turn < turns; ++turn) {
    for (size_t i = 0; i < sides.size(); ++i) {
      size_t side = (turn + i) % sides.size();
      totals[side] += sides[side](turn);
    }
  }
  return totals;
}

// Lookups [from, to) of a list.
using LookupRange = std::function<void(size_t from, size_t to)>;

// The sides' lookups of `count` keys in ten turns of a tenth each.
std::vector<double> LookupsInTurns(const std::vector<LookupRange>& sides, size_t count) {
  constexpr size_t kTurns = 10;
  std::vector<TurnWork> work;
  for (const LookupRange& lookups : sides) {
    work.push_back([&lookups, count](size_t turn) {
      return Milliseconds([&] { lookups(count * turn / kTurns, count * (turn + 1) / kTurns); });
    });
  }
  return InTurns(work, kTurns);
}

LookupRange LookupIds(ZoltEngine& engine, const std::vector<int>& ids) {
  return [&engine, &ids](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      Drain(engine.Query("docs", Where(Query::EQ("$._id", BsonValue(ids[i])))));
  };
}

std::vector<int> RandomIds(int n) {
  std::mt19937 random(9);
  std::vector<int> ids(n);
  for (int& id : ids)
    id = static_cast<int>(random() % n);
  return ids;
}

// --- SQLite ---

// The peer's connection, with the inserts and the row count these rows need.
class Sqlite : public docdb_bench::Sqlite {
 public:
  using docdb_bench::Sqlite::Sqlite;
  void Insert(int from, int count, uint32_t seed) {
    std::mt19937 random(seed);
    sqlite3_stmt* insert = Prepare("INSERT INTO docs VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < count; ++i) {
      std::string name = "user" + std::to_string(random() % 1000000);
      int age = static_cast<int>(random() % 100);
      std::string city = "city" + std::to_string(random() % 50);
      int score = static_cast<int>(random() % 10000);
      sqlite3_bind_int(insert, 1, from + i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, age);
      sqlite3_bind_text(insert, 4, city.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, score);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  int Count(sqlite3_stmt* statement) {
    int count = 0;
    while (sqlite3_step(statement) == SQLITE_ROW)
      count++;
    sqlite3_reset(statement);
    return count;
  }
};

void CreateTable(Sqlite& sqlite) {
  sqlite.Exec(
      "CREATE TABLE docs (id INTEGER PRIMARY KEY, name TEXT, age INTEGER, city TEXT, score "
      "INTEGER)");
}

// A table with the name index, filled by 100,000 inserts in one transaction.
double InsertRows(Sqlite& sqlite, int n) {
  CreateTable(sqlite);
  sqlite.Exec("CREATE INDEX docs_name ON docs(name)");
  return Milliseconds([&] {
    sqlite.Exec("BEGIN");
    sqlite.Insert(0, n, 1);
    sqlite.Exec("COMMIT");
  });
}

// The lookups by id through `by_id`, prepared as "SELECT * FROM docs WHERE id = ?".
LookupRange LookupIds(Sqlite& sqlite, sqlite3_stmt* by_id, const std::vector<int>& ids) {
  return [&sqlite, by_id, &ids](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      sqlite3_bind_int(by_id, 1, ids[i]);
      sqlite.Count(by_id);
    }
  };
}

// --- the 1M-row rows, each side in a process of its own ---

// Trivially copyable: a child writes it whole through a pipe.
struct BigRows {
  double range_order_offset = 0;
  double count_filter = 0;
  double group_sum = 0;
  double sort_spill = 0;
  double peak_megabytes = 0;
};

BigRows OurBigRows(const std::filesystem::path& path, int rows) {
  ZoltEngine engine(Settings(path));
  engine.EnsureIndex("docs", "score", BsonExpression::Create("$.score"), false);
  engine.BeginTrans();
  engine.Insert("docs", Rows(0, rows, 4), BsonAutoId::Int32);
  engine.Commit();
  engine.Checkpoint();
  BigRows result;
  auto range = std::make_shared<Query>();
  range->Where.push_back(BsonExpression::Create("$.score >= 2000"));
  range->OrderBy = BsonExpression::Create("$.score");
  range->Offset = 10000;
  range->Limit = 50;
  result.range_order_offset = Milliseconds([&] { Drain(engine.Query("docs", range)); });

  auto count = std::make_shared<Query>();
  count->Select = BsonExpression::Create("COUNT(*)");
  count->Where.push_back(BsonExpression::Create("$.age > 50"));
  result.count_filter = Milliseconds([&] { Drain(engine.Query("docs", count)); });

  auto group = std::make_shared<Query>();
  group->Select = BsonExpression::Create("{city: @key, total: SUM(*.score)}");
  group->GroupBy = BsonExpression::Create("$.city");
  result.group_sum = Milliseconds([&] { Drain(engine.Query("docs", group)); });

  auto sort = std::make_shared<Query>();
  sort->OrderBy = BsonExpression::Create("$.name");
  result.sort_spill = Milliseconds([&] { Drain(engine.Query("docs", sort)); });
  return result;
}

BigRows SqliteBigRows(const std::filesystem::path& path, int rows) {
  Sqlite sqlite(path);
  CreateTable(sqlite);
  sqlite.Exec("CREATE INDEX docs_score ON docs(score)");
  sqlite.Exec("BEGIN");
  sqlite.Insert(0, rows, 4);
  sqlite.Exec("COMMIT");
  auto timed = [&](const std::string& sql) {
    sqlite3_stmt* statement = sqlite.Prepare(sql);
    double elapsed = Milliseconds([&] { sqlite.Count(statement); });
    sqlite3_finalize(statement);
    return elapsed;
  };
  BigRows result;
  result.range_order_offset =
      timed("SELECT * FROM docs WHERE score >= 2000 ORDER BY score LIMIT 50 OFFSET 10000");
  result.count_filter = timed("SELECT COUNT(*) FROM docs WHERE age > 50");
  result.group_sum = timed("SELECT city, SUM(score) FROM docs GROUP BY city");
  result.sort_spill = timed("SELECT * FROM docs ORDER BY name");
  return result;
}

}  // namespace

int main() {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("docdb_engine_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const char* rows_text = std::getenv("DOCDB_BENCH_ROWS");
  const int big = rows_text ? std::atoi(rows_text) : 1000000;
  const int n = 100000;
  try {
    // First, while this process is small: a forked child's peak starts at its parent's
    // resident memory.
    {
      BigRows ours =
          bench_child::InChild<BigRows>([&] { return OurBigRows(folder / "d.db9", big); });
      BigRows peer =
          bench_child::InChild<BigRows>([&] { return SqliteBigRows(folder / "d.sqlite", big); });
      PrintResult("range_order_offset_1m", ours.range_order_offset, peer.range_order_offset, "ms");
      PrintResult("count_filter_1m", ours.count_filter, peer.count_filter, "ms");
      PrintResult("group_sum_1m", ours.group_sum, peer.group_sum, "ms");
      PrintResult("sort_spill_1m", ours.sort_spill, peer.sort_spill, "ms");
      PrintResult("peak_memory_1m", ours.peak_megabytes, peer.peak_megabytes, "MB");
      PrintResult("peak_memory_budget_1m", ours.peak_megabytes,
                  TransactionMonitor::kPageBudget * static_cast<double>(kPageSize) / 1048576.0,
                  "MB");
    }

    // 100k inserts in one transaction with one secondary index, then lookups and the size, on a
    // plain file, an encrypted one and the peer's. Each insert turn fills fresh files (only the
    // inserts and their commit timed) and the rows give a turn's mean; the first turn's files
    // stay for the lookups.
    std::vector<double> inserts;
    std::vector<double> by_ids;
    {
      constexpr size_t kInsertTurns = 5;
      const std::vector<int> ids = RandomIds(n);
      ZoltEngine plain(Settings(folder / "a.db9"));
      ZoltEngine encrypted(Settings(folder / "e.db9", true));
      Sqlite sqlite(folder / "a.sqlite");
      auto our_turn = [&](ZoltEngine& kept, bool encrypted_file) {
        return [&kept, encrypted_file, &folder, n](size_t turn) {
          if (turn == 0)
            return InsertRows(kept, n);
          double elapsed = 0;
          {
            ZoltEngine engine(Settings(folder / "turn.db9", encrypted_file));
            elapsed = InsertRows(engine, n);
          }
          RemoveFiles(folder, "turn");
          return elapsed;
        };
      };
      inserts = InTurns({our_turn(plain, false), our_turn(encrypted, true),
                         [&](size_t turn) {
                           if (turn == 0)
                             return InsertRows(sqlite, n);
                           double elapsed = 0;
                           {
                             Sqlite fresh(folder / "turn.sqlite");
                             elapsed = InsertRows(fresh, n);
                           }
                           RemoveFiles(folder, "turn");
                           return elapsed;
                         }},
                        kInsertTurns);
      for (double& total : inserts)
        total /= kInsertTurns;
      PrintResult("insert_100k_txn", inserts[0], inserts[2], "ms");

      sqlite3_stmt* by_id = sqlite.Prepare("SELECT * FROM docs WHERE id = ?");
      by_ids = LookupsInTurns(
          {LookupIds(plain, ids), LookupIds(sqlite, by_id, ids), LookupIds(encrypted, ids)},
          ids.size());
      sqlite3_finalize(by_id);
      PrintResult("lookup_id_100k", by_ids[0], by_ids[1], "ms");

      std::mt19937 random(10);
      std::vector<std::string> names(n);
      for (std::string& name : names)
        name = "user" + std::to_string(random() % 1000000);
      sqlite3_stmt* by_name = sqlite.Prepare("SELECT * FROM docs WHERE name = ?");
      std::vector<double> by_names = LookupsInTurns(
          {[&](size_t from, size_t to) {
             for (size_t i = from; i < to; ++i)
               Drain(plain.Query("docs", Where(Query::EQ("$.name", BsonValue(names[i])))));
           },
           [&](size_t from, size_t to) {
             for (size_t i = from; i < to; ++i) {
               sqlite3_bind_text(by_name, 1, names[i].c_str(), -1, SQLITE_TRANSIENT);
               sqlite.Count(by_name);
             }
           }},
          names.size());
      sqlite3_finalize(by_name);
      PrintResult("lookup_index_100k", by_names[0], by_names[1], "ms");
      plain.Checkpoint();
      sqlite.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      PrintResult("file_size_100k",
                  static_cast<double>(FolderBytes(folder, "a.db9") + FolderBytes(folder, "a-log")),
                  static_cast<double>(FolderBytes(folder, "a.sqlite")), "bytes");
    }

    // 1,000 single-document transactions, each commit durable.
    {
      ZoltEngine engine(Settings(folder / "b.db9"));
      std::mt19937 random(2);
      double ours = Milliseconds([&] {
        for (int i = 0; i < 1000; ++i) {
          engine.Insert("docs", FromVector(std::vector<BsonDocument>{Row(i, random)}),
                        BsonAutoId::Int32);
        }
      });
      Sqlite sqlite(folder / "b.sqlite");
      CreateTable(sqlite);
      double peer = Milliseconds([&] {
        for (int i = 0; i < 1000; ++i)
          sqlite.Insert(i, 1, static_cast<uint32_t>(i));
      });
      PrintResult("single_doc_txn_1000", ours, peer, "ms");
    }

    // 1,000 cycles of open, insert one document, close.
    {
      std::mt19937 random(3);
      double ours = Milliseconds([&] {
        for (int i = 0; i < 1000; ++i) {
          ZoltEngine engine(Settings(folder / "c.db9"));
          engine.Insert("docs", FromVector(std::vector<BsonDocument>{Row(i, random)}),
                        BsonAutoId::Int32);
        }
      });
      {
        Sqlite sqlite(folder / "c.sqlite");
        CreateTable(sqlite);
      }
      double peer = Milliseconds([&] {
        for (int i = 0; i < 1000; ++i) {
          Sqlite sqlite(folder / "c.sqlite");
          sqlite.Insert(i, 1, static_cast<uint32_t>(i));
        }
      });
      PrintResult("open_insert_close_1000", ours, peer, "ms");
    }

    // The encrypted file's inserts and lookups, beside the peer's and our own plain file's in
    // the same turns.
    PrintResult("encrypted_insert_100k", inserts[1], inserts[2], "ms");
    PrintResult("encryption_cost_insert", inserts[1], inserts[0], "ms");
    PrintResult("encrypted_lookup_100k", by_ids[2], by_ids[1], "ms");
    PrintResult("encryption_cost_lookup", by_ids[2], by_ids[0], "ms");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
