#pragma once
// One catalogue file under the catalogue root, reached through a short-lived object: construct,
// OpenDB, run a few operations, CloseDB. The object owns the open database while it is open;
// it is used by one caller at a time and holds no lock of its own (the file itself refuses a
// second writer, in this process or another). Failures are logged on "SysLogger" and kept in
// LastErrorMsg; neither OpenDB nor CloseDB throws.
#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "catalogue/rar_ozurid_db_type.h"
#include "docdb/engine/zolt_engine.h"

namespace catalogue {

class DBObjectBase {
 public:
  static constexpr int32_t RowsPerPage = 15;
  // Reserved for a new unencrypted file, so that its first pages need no growth.
  static constexpr int64_t kInitialSize = 1 << 20;

  virtual ~DBObjectBase();
  DBObjectBase(const DBObjectBase&) = delete;
  DBObjectBase& operator=(const DBObjectBase&) = delete;

  // True when the file is now open (created when missing) and its collections are ready;
  // false when it was open already or opening failed (LastErrorMsg says why).
  bool OpenDB();
  // Closes the file and measures its growth; false when a step failed or the file is gone.
  // True on an object that is not open.
  virtual bool CloseDB();
  void Dispose() { CloseDB(); }

  const std::string& LastErrorMsg() const { return last_error_msg_; }
  const std::string& RootPath() const { return root_path_; }
  const std::string& DBFilePath() const { return db_file_path_; }
  // The path relative to the catalogue root.
  const std::string& DBFileNameBase() const { return db_file_name_base_; }
  RarOzurid_DB_TYPE DBType() const { return db_type_; }
  bool IsOpened() const { return is_opened_; }
  int64_t OpenSize() const { return open_size_; }
  int64_t AppendedSize() const { return appended_size_; }
  int64_t ClosedSize() const { return closed_size_; }

 protected:
  // The file is root / file_name_base; an empty password means no encryption.
  DBObjectBase(std::string root_path, std::string password, RarOzurid_DB_TYPE type,
               const std::string& file_name_base);
  // Makes the collections and indexes of the class on the open database; true when ready.
  virtual bool InitDatabase() = 0;
  // Logs at Error with the full error text at Trace; keeps the message when `keep` is set.
  void LogFailure(const std::exception& error, bool keep);

  std::shared_ptr<spdlog::logger> Logger;
  std::unique_ptr<docdb::ZoltEngine> Database;  // none before OpenDB and after CloseDB

 private:
  void RecordStepFailure(const std::string& step, const std::string& message, bool& ok);

  std::string last_error_msg_;
  std::string root_path_;
  std::string db_file_path_;
  std::string db_file_name_base_;
  std::string db_password_;
  RarOzurid_DB_TYPE db_type_;
  bool is_opened_ = false;
  int64_t open_size_ = 0;
  int64_t appended_size_ = 0;
  int64_t closed_size_ = 0;
};

}  // namespace catalogue
