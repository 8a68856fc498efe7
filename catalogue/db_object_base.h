#pragma once
// One catalogue file under the catalogue root, reached through a short-lived object: construct,
// OpenDB, run a few operations, CloseDB (or destroy). The file is opened in shared mode, so other
// objects, threads and processes may use it between this object's operations; a transaction
// keeps it until commit or rollback. The object is used by one caller at a time and holds no
// lock of its own. Neither OpenDB nor CloseDB throws: failures are logged on "SysLogger" and kept
// in LastErrorMsg. The password never reaches a log line or LastErrorMsg.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "catalogue/constant_text.h"
#include "catalogue/rar_ozurid_db_type.h"
#include "catalogue/update_fields.h"
#include "docdb/client/zolt_database.h"

namespace catalogue {

class DBObjectBase {
 public:
  // Reserved for a new unencrypted file, so that its first pages need no growth.
  static constexpr int64_t kInitialSize = 1 << 20;

  virtual ~DBObjectBase();
  DBObjectBase(const DBObjectBase&) = delete;
  DBObjectBase& operator=(const DBObjectBase&) = delete;

  // True when the file is now open (created when missing) and its collections are ready;
  // false when it was open already or opening failed (LastErrorMsg says why).
  bool OpenDB(bool utc_date = false);
  // Closes the file and measures its growth; false when a step failed or the file is gone.
  // True on an object that is not open.
  virtual bool CloseDB();
  void Dispose() { CloseDB(); }
  // Rolls back the calling thread's transaction; nothing when no file is open.
  void Rollback();

  // UPDATE collection SET set WHERE where, with `parameters` as @0, @1, ...; the number of
  // records changed, 0 on failure (logged).
  int32_t Update(ConstantText collection, ConstantText set, ConstantText where,
                 const std::vector<docdb::BsonValue>& parameters = {});
  // Updates the record whose `key_field` equals `key`: each field set, added ("+Name") or
  // subtracted ("-Name"); the number of records changed, 0 on failure (logged).
  int32_t UpdateEx(ConstantText collection, const UpdateKey& key, const UpdateFields& fields,
                   ConstantText key_field);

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

  // Rows per page of the class's paged lists; a caller may change it before paging.
  int32_t RowsPerPage = 15;

 protected:
  DBObjectBase(std::string root_path, std::string password, RarOzurid_DB_TYPE type);

  // Places the file at root / `file_name_base` (segments joined by '/').
  void SetFile(const std::string& file_name_base);
  // The domain files' path: root/domain/<users|backup|restore|shareddrive>.db9 by DBType, with
  // the domain checked and lower-cased and its folder created.
  std::string GetDomainDBFile(const std::string& root, const std::string& domain);

  // Makes the collections and indexes of the class on the open database; true when ready.
  virtual bool InitDatabase() = 0;
  // Forgets the collection objects made by InitDatabase.
  virtual void DisposeCollections() = 0;

  // The failure endings: the message at Error and the full text at Trace; LogKept also keeps
  // the message in LastErrorMsg.
  void LogKept(const std::exception& error);
  void LogOnly(const std::exception& error);
  void SetLastErrorMsg(std::string message) { last_error_msg_ = std::move(message); }
  // For a class that opens a sibling file of the same catalogue; never for a log line.
  const std::string& DBPassword() const { return db_password_; }

  // Runs `work` in one explicit transaction of the calling thread: committed when it returns,
  // rolled back (before the error goes on to the caller) when it throws.
  template <class Work>
  auto InTransaction(Work&& work) -> decltype(work()) {
    Database->BeginTrans();
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        Database->Commit();
      } else {
        auto result = work();
        Database->Commit();
        return result;
      }
    } catch (...) {
      RollbackQuietly();
      throw;
    }
  }

  std::shared_ptr<spdlog::logger> Logger;
  std::unique_ptr<docdb::ZoltDatabase> Database;  // none before OpenDB and after CloseDB

 private:
  int32_t RunUpdate(const std::string& statement, const std::vector<docdb::BsonValue>& parameters);
  void RollbackQuietly();
  void RecordStepFailure(const std::string& step, const std::exception& error, bool& ok);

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
