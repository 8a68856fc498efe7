#include "catalogue/db_object_base.h"

#include <filesystem>

#include "host/logging.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

DBObjectBase::DBObjectBase(std::string root_path, std::string password, RarOzurid_DB_TYPE type,
                           const std::string& file_name_base)
    : Logger(host::GetLogger("SysLogger")),
      root_path_(std::move(root_path)),
      db_file_path_((fs::path(root_path_) / file_name_base).string()),
      db_file_name_base_(file_name_base),
      db_password_(std::move(password)),
      db_type_(type) {}

DBObjectBase::~DBObjectBase() {
  // The class's own close steps cannot run from here; the engine still closes cleanly.
  Database.reset();
}

void DBObjectBase::LogFailure(const std::exception& error, bool keep) {
  if (keep)
    last_error_msg_ = error.what();
  Logger->error("{}", error.what());
  Logger->trace("{}", host::ErrorText(error));
}

bool DBObjectBase::OpenDB() {
  if (is_opened_) {
    Logger->debug("Database {} already opened", db_file_path_);
    return false;
  }
  try {
    std::error_code ec;
    if (fs::exists(db_file_path_, ec))
      open_size_ = static_cast<int64_t>(fs::file_size(db_file_path_));
    is_opened_ = false;
    docdb::EngineSettings settings;
    settings.Filename = db_file_path_;
    if (!db_password_.empty())
      settings.Password = db_password_;
    else
      settings.InitialSize = kInitialSize;
    Database = std::make_unique<docdb::ZoltEngine>(std::move(settings));
    Database->Pragma("USER_VERSION");  // the first read of the header: a bad file fails here
    is_opened_ = InitDatabase();
    return is_opened_;
  } catch (const std::exception& e) {
    LogFailure(e, true);
    return false;
  }
}

void DBObjectBase::RecordStepFailure(const std::string& step, const std::string& message,
                                     bool& ok) {
  ok = false;
  last_error_msg_ = step + " failed for " + db_file_path_ + ": " + message;
  Logger->error("{}", last_error_msg_);
}

bool DBObjectBase::CloseDB() {
  if (!Database)
    return true;
  bool was_open = is_opened_;
  is_opened_ = false;
  last_error_msg_.clear();
  bool ok = true;
  if (was_open) {
    try {
      Database->Checkpoint();
    } catch (const std::exception& e) {
      RecordStepFailure("Checkpoint", e.what(), ok);
      Logger->trace("{}", host::ErrorText(e));
    }
  }
  {
    std::exception_ptr fatal = Database->State().FatalError();
    std::vector<std::exception_ptr> errors = fatal ? Database->Close(fatal) : Database->Close();
    if (!errors.empty())
      RecordStepFailure("Disposing database connection", MessageOf(errors.front()), ok);
    Database.reset();
  }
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
      RecordStepFailure("Reading closed database size", e.what(), ok);
      Logger->trace("{}", host::ErrorText(e));
    }
  }
  if (!ok) {
    appended_size_ = 0;
    closed_size_ = 0;
  }
  return ok;
}

}  // namespace catalogue
