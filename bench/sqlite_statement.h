/*
 * Owns one sqlite3_stmt from construction to destruction; it cannot be copied, so it is finalized
 * once. Callers bind, then loop on Step and read columns, or call Run when no rows are expected.
 * Run resets by itself, but after a Step loop the caller must call Reset, as SQLite refuses to
 * bind on a stepped statement.
 */
#pragma once
// One prepared SQLite statement of a benchmark's peer side: values bound by position, rows
// stepped, the statement reset for its next use.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bench/docdb_bench_support.h"

namespace docdb_bench {

class Statement {
 public:
  Statement(docdb_bench::Sqlite& db, const std::string& sql) : statement_(db.Prepare(sql)) {}
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <class... Values>
  Statement& Bind(const Values&... values) {
    // SQLite counts parameters from 1 and the fold runs left to right, so Bind(7, "x") sets ?1 to
    // 7 and ?2 to "x".
    int index = 0;
    (BindOne(++index, values), ...);
    return *this;
  }
  Statement& BindAt(int index, int64_t value) {
    BindOne(index, value);
    return *this;
  }
  Statement& BindAt(int index, const std::string& value) {
    BindOne(index, value);
    return *this;
  }
  // True while a row is ready.
  bool Step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    throw std::runtime_error(std::string("sqlite: ") +
                             sqlite3_errmsg(sqlite3_db_handle(statement_)));
  }
  // Runs a statement that yields no rows; the rows it changed.
  int Run() {
    while (Step()) {
    }
    int changed = sqlite3_changes(sqlite3_db_handle(statement_));
    Reset();
    return changed;
  }
  void Reset() {
    sqlite3_reset(statement_);
    // sqlite3_reset keeps old bindings; once cleared, a parameter left unbound next time reads as
    // NULL.
    sqlite3_clear_bindings(statement_);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  int64_t LastId() const { return sqlite3_last_insert_rowid(sqlite3_db_handle(statement_)); }

 private:
  void BindOne(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void BindOne(int index, int32_t value) { sqlite3_bind_int64(statement_, index, value); }
  void BindOne(int index, bool value) { sqlite3_bind_int64(statement_, index, value ? 1 : 0); }
  void BindOne(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, as the const char* overload passes a temporary.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  // Without this overload a string literal would convert to bool and bind as 1.
  void BindOne(int index, const char* value) { BindOne(index, std::string(value)); }

  sqlite3_stmt* statement_;
};

}  // namespace docdb_bench
