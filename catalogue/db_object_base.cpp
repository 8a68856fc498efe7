/*
 * Runs one catalogue file from opening to closing, and builds the UPDATE statements its subclasses
 * share. Once SetFile or GetDomainDBFile has named the file, OpenDB makes the engine, touches the
 * file and has InitDatabase make the collections; CloseDB releases those, writes a checkpoint,
 * disposes the engine and measures growth. is_opened_ is true only between a finished set-up and
 * the next close, whereas Database may also exist after a failed open. Exceptions end as log lines
 * and return values here, and failed operations and closes also reach KnownSoundFiles, so that a
 * doubtful file is checked again.
 */
#include "catalogue/db_object_base.h"

#include <filesystem>

#include "catalogue/catalogue_paths.h"
#include "catalogue/known_sound_files.h"
#include "host/logging.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

// Only the four types that have a file per domain are named; another type throws, before
// GetDomainDBFile has made a folder for it.
const char* DomainFileName(RarOzurid_DB_TYPE type) {
  switch (type) {
    case RarOzurid_DB_TYPE::DOMAIN_USERS:
      return "users.db9";
    case RarOzurid_DB_TYPE::DOMAIN_BACKUP:
      return "backup.db9";
    case RarOzurid_DB_TYPE::DOMAIN_RESTORE:
      return "restore.db9";
    case RarOzurid_DB_TYPE::DOMAIN_SHARED_DRIVES:
      return "shareddrive.db9";
    default:
      throw std::logic_error("not a domain file: " + DBTypeName(type));
  }
}

// The value as a parameter, or none for a missing value (the entry is dropped).
std::optional<docdb::BsonValue> ParameterOf(const FieldValue& value) {
  struct Visitor {
    // No parameter at all, which differs from a Null value: UpdateEx leaves the field out of SET,
    // so the stored value stays as it is.
    std::optional<docdb::BsonValue> operator()(std::monostate) const { return std::nullopt; }
    std::optional<docdb::BsonValue> operator()(int32_t v) const { return docdb::BsonValue(v); }
    std::optional<docdb::BsonValue> operator()(int64_t v) const { return docdb::BsonValue(v); }
    std::optional<docdb::BsonValue> operator()(double v) const { return docdb::BsonValue(v); }
    std::optional<docdb::BsonValue> operator()(float v) const {
      // Widening keeps the exact value of the float, not its short decimal form: 0.1f becomes
      // about 0.1000000015.
      return docdb::BsonValue(static_cast<double>(v));
    }
    std::optional<docdb::BsonValue> operator()(const std::string& v) const {
      return docdb::BsonValue(v);
    }
    std::optional<docdb::BsonValue> operator()(bool v) const { return docdb::BsonValue(v); }
    std::optional<docdb::BsonValue> operator()(const docdb::DateTime& v) const {
      return docdb::BsonValue(v);
    }
    std::optional<docdb::BsonValue> operator()(EnumNumber v) const {
      return docdb::BsonValue(v.value);
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

DBObjectBase::DBObjectBase(std::string root_path, std::string password, RarOzurid_DB_TYPE type)
    : Logger(host::GetLogger("SysLogger")),
      root_path_(std::move(root_path)),
      db_password_(std::move(password)),
      db_type_(type) {}

// Members of the derived class are destroyed before this body runs, so its collection objects are
// gone before the engine they point into. No checkpoint, size measurement or report to
// KnownSoundFiles happens on this path; a caller who needs them calls CloseDB first.
DBObjectBase::~DBObjectBase() {
  // The class's own close steps cannot run from here; the engine still closes cleanly.
  Database.reset();
}

void DBObjectBase::SetFile(const std::string& file_name_base) {
  db_file_name_base_ = file_name_base;
  db_file_path_ = CataloguePaths::Join({root_path_, file_name_base});
}

// The domain and the type are both checked before the folder is made, so a refused call leaves
// nothing on disk. Only the relative name is stored here, such as example/users.db9; the full path
// is returned and db_file_path_ is not changed.
std::string DBObjectBase::GetDomainDBFile(const std::string& root, const std::string& domain) {
  std::string folder = CataloguePaths::CheckedDomain(domain);
  const char* file = DomainFileName(db_type_);
  CataloguePaths::CreateFolder(CataloguePaths::Join({root, folder}));
  db_file_name_base_ = CataloguePaths::Join({folder, file});
  return CataloguePaths::Join({root, folder, file});
}

void DBObjectBase::LogKept(const std::exception& error) {
  last_error_msg_ = error.what();
  LogOnly(error);
}

void DBObjectBase::LogOnly(const std::exception& error) {
  // A failure may come from damage the file's state does not show: the next open reads it whole.
  KnownSoundFiles::OfProcess().Forget(db_file_path_);
  Logger->error("{}", error.what());
  Logger->trace("{}", host::ErrorText(error));
}

bool DBObjectBase::OpenDB(bool utc_date) {
  // A second OpenDB is refused without touching Database or LastErrorMsg, so false here does not
  // mean that the object is unusable.
  if (is_opened_) {
    Logger->debug("Database {} already opened", db_file_path_);
    return false;
  }
  try {
    std::error_code ec;
    // A file gone since the last window is new again: its growth counts from 0.
    open_size_ =
        fs::exists(db_file_path_, ec) ? static_cast<int64_t>(fs::file_size(db_file_path_)) : 0;
    is_opened_ = false;
    // Path and password go to the engine as values: nothing they hold is parsed.
    docdb::EngineSettings settings;
    settings.Filename = db_file_path_;
    if (!db_password_.empty())
      settings.Password = db_password_;
    else
      settings.InitialSize = kInitialSize;
    // Database is set before the file is first read, so an open that fails on the next lines
    // leaves an engine behind with is_opened_ false. CloseDB or the destructor releases it.
    Database =
        std::make_unique<docdb::ZoltDatabase>(std::move(settings), docdb::ConnectionType::Shared);
    // The first accesses of the file: a wrong password or a damaged file fails here.
    Database->UtcDate(utc_date);
    Database->UserVersion();
    // The flag turns true only once the collections are ready. If InitDatabase throws, the
    // assignment never happens and the flag keeps its false.
    is_opened_ = InitDatabase();
    // A half-made set-up keeps no collection: it would outlive the engine it points into.
    if (!is_opened_)
      DisposeCollections();
    return is_opened_;
  } catch (const std::exception& e) {
    LogKept(e);
    DisposeCollections();
    return false;
  }
}

// Lets CloseDB go on after a failed step: ok is only ever cleared here, and each failure replaces
// the message, so LastErrorMsg names the last failed step while the earlier ones are in the log
// alone.
void DBObjectBase::RecordStepFailure(const std::string& step, const std::exception& error,
                                     bool& ok) {
  ok = false;
  last_error_msg_ = step + " failed for " + db_file_path_ + ": " + error.what();
  Logger->error("{}", last_error_msg_);
  Logger->trace("{}", host::ErrorText(error));
}

bool DBObjectBase::CloseDB() {
  if (!Database)
    return true;
  bool was_open = is_opened_;
  is_opened_ = false;
  // The message of a failed open is lost here, so read LastErrorMsg before closing.
  last_error_msg_.clear();
  bool ok = true;
  if (was_open) {
    try {
      // Must come before the engine is disposed, because the collections point into it.
      DisposeCollections();
    } catch (const std::exception& e) {
      RecordStepFailure("Releasing database collections", e, ok);
    }
    // In shared mode a checkpoint opens the file, which would make a vanished one anew, empty.
    try {
      std::error_code ec;
      if (fs::exists(db_file_path_, ec))
        Database->Checkpoint();
    } catch (const std::exception& e) {
      RecordStepFailure("Checkpoint", e, ok);
    }
  }
  try {
    // Disposed by an explicit call, so that an error is caught and counted in ok; the reset below
    // then runs whether or not it failed.
    Database->Dispose();
  } catch (const std::exception& e) {
    RecordStepFailure("Disposing database connection", e, ok);
  }
  Database.reset();
  // The size is read after the engine has let go of the file, and only if the earlier steps
  // succeeded. A file that went from 8192 to 24576 bytes gives 16384 appended; one that kept its
  // size or shrank gives 0.
  if (was_open && ok) {
    try {
      if (fs::exists(db_file_path_)) {
        closed_size_ = static_cast<int64_t>(fs::file_size(db_file_path_));
        int64_t growth = closed_size_ - open_size_;
        appended_size_ = growth >= 1 ? growth : 0;
        if (growth >= 1) {
          Logger->trace("Close DB: {} {}, file size appended: {}", DBTypeName(db_type_),
                        db_file_name_base_, appended_size_);
        }
      } else {
        last_error_msg_ = "Closed database file does not exist: " + db_file_path_;
        Logger->error("{}", last_error_msg_);
        ok = false;
      }
    } catch (const std::exception& e) {
      RecordStepFailure("Reading closed database size", e, ok);
    }
  }
  // Zeros rather than the sizes left over from an earlier open and close of the same object.
  if (!ok) {
    appended_size_ = 0;
    closed_size_ = 0;
  }
  // A failed open or close vouches for nothing: the next use checks the file in full.
  KnownSoundFiles::OfProcess().Closed(db_file_path_, db_password_, was_open && ok, open_size_ == 0);
  return ok;
}

void DBObjectBase::Rollback() {
  if (Database)
    Database->Rollback();
}

// Called while InTransaction handles an exception: an error thrown from here would replace the one
// that caused the rollback, so it is only logged.
void DBObjectBase::RollbackQuietly() {
  try {
    Rollback();
  } catch (const std::exception& e) {
    Logger->error("Rollback failed for {}: {}", db_file_path_, e.what());
  }
}

int32_t DBObjectBase::RunUpdate(const std::string& statement,
                                const std::vector<docdb::BsonValue>& parameters) {
  std::vector<std::optional<docdb::BsonValue>> values(parameters.begin(), parameters.end());
  std::unique_ptr<docdb::IBsonDataReader> reader = Database->Execute(statement, values);
  int32_t changed = 0;
  // The engine answers an UPDATE with one value, the number of changed records; an answer without
  // a row counts as 0.
  if (reader->Read())
    changed = reader->Current().AsInt32();
  return changed;
}

int32_t DBObjectBase::Update(ConstantText collection, ConstantText set, ConstantText where,
                             const std::vector<docdb::BsonValue>& parameters) {
  std::string statement =
      "UPDATE " + collection.Str() + " SET " + set.Str() + " WHERE " + where.Str();
  try {
    return RunUpdate(statement, parameters);
  } catch (const std::exception& e) {
    LogOnly(e);
    // The parameter values are written in neither form, only the statement text with its @
    // numbers.
    if (parameters.empty()) {
      Logger->error("Update {}: setstr = {}, wherestr = {}", collection.View(), set.View(),
                    where.View());
    } else {
      Logger->error("Update {}: sql = {}", collection.View(), statement);
    }
    return 0;
  }
}

// Builds SET from the fields and WHERE from the key, then runs the text through RunUpdate. With
// {"+Size", 5}, a missing "Name", {"Status", 2} and the key "a" on Path, the text is SET Size=Size
// + @0,Status= @1 WHERE Path= @2, with the parameters 5, 2, "a".
int32_t DBObjectBase::UpdateEx(ConstantText collection, const UpdateKey& key,
                               const UpdateFields& fields, ConstantText key_field) {
  std::string statement;
  std::vector<docdb::BsonValue> parameters;
  try {
    std::string set;
    for (const auto& [name_text, value] : fields) {
      std::optional<docdb::BsonValue> parameter = ParameterOf(value);
      if (!parameter)
        continue;
      std::string_view name = name_text.View();
      // The number is the parameter's index in the list, read before the push below. Skipped
      // fields take no number, so the numbering has no gaps.
      std::string number = std::to_string(parameters.size());
      if (!set.empty())
        set += ",";
      if (name.starts_with('+') || name.starts_with('-')) {
        std::string field(name.substr(1));
        set += field + "=" + field + (name[0] == '+' ? " + @" : " - @") + number;
      } else {
        set += std::string(name) + "= @" + number;
      }
      parameters.push_back(std::move(*parameter));
    }
    std::string where;
    // Integer keys are written into the statement as digits; a text key goes in as a parameter,
    // which takes the number after the last field.
    if (const int32_t* k32 = std::get_if<int32_t>(&key)) {
      where = key_field.Str() + "=" + std::to_string(*k32);
    } else if (const int64_t* k64 = std::get_if<int64_t>(&key)) {
      where = key_field.Str() + "=" + std::to_string(*k64);
    } else {
      where = key_field.Str() + "= @" + std::to_string(parameters.size());
      parameters.emplace_back(std::get<std::string>(key));
    }
    statement = "UPDATE " + collection.Str() + " SET " + set + " WHERE " + where;
  } catch (const std::exception& e) {
    // Nothing has reached the engine yet, so this failure is logged without LogOnly and the file
    // keeps its standing in KnownSoundFiles.
    Logger->error("UpdateEx: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
    return 0;
  }
  try {
    return RunUpdate(statement, parameters);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->error("Update {}: sql = {}", collection.View(), statement);
    return 0;
  }
}

}  // namespace catalogue
