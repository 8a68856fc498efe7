/*
 * Times a callable on the steady clock, so a change to the system time can't distort a result, and
 * prints each comparison as one fixed-format line. A benchmark takes its engine options from here,
 * runs both sides through the same timers and passes the two figures to the printer. The SQLite
 * wrapper holds one connection for its lifetime and turns failed calls into exceptions.
 */
#pragma once
// What the database benchmarks share: timing a piece of work, the RESULT line, the settings of a
// plain or encrypted file, and the SQLite peer's connection (WAL mode, synchronous=FULL).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ratio>
#include <stdexcept>
#include <string>

#include "docdb/engine/engine_settings.h"

namespace docdb_bench {

template <class Period>
double Elapsed(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, Period>(std::chrono::steady_clock::now() - start).count();
}
inline double Milliseconds(const std::function<void()>& work) {
  return Elapsed<std::milli>(work);
}
inline double Microseconds(const std::function<void()>& work) {
  return Elapsed<std::micro>(work);
}

inline void PrintResult(const std::string& row, double ours, double peer, const std::string& unit) {
  std::printf("RESULT %s ours=%.3f peer=%.3f ratio=%.3f unit=%s lower_is_better=1\n", row.c_str(),
              ours, peer, peer > 0 ? ours / peer : 0.0, unit.c_str());
  std::fflush(stdout);
}

inline docdb::EngineSettings Settings(const std::filesystem::path& path, bool encrypted = false) {
  docdb::EngineSettings settings;
  settings.Filename = path.string();
  if (encrypted)
    settings.Password = "bench-password";
  return settings;
}

class Sqlite {
 public:
  explicit Sqlite(const std::filesystem::path& path) {
    if (sqlite3_open(path.string().c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("sqlite3_open failed");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  // The caller owns the statement and must finalize it before this object is destroyed, because
  // sqlite3_close refuses a connection that still has statements.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    return statement;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace docdb_bench
