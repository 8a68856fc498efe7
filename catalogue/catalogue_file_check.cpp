#include "catalogue/catalogue_file_check.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "docdb/client/zolt_database.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/engine_settings.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

void ReadAll(docdb::ZoltDatabase& database, const std::string& command) {
  std::unique_ptr<docdb::IBsonDataReader> reader = database.Execute(command);
  while (reader->Read()) {
  }
}

// Every page up to the last one the header counts, then every document through its collection.
void ReadWhole(docdb::ZoltDatabase& database) {
  database.UserVersion();
  ReadAll(database, "SELECT $ FROM $dump");
  std::vector<std::string> collections;
  {
    std::unique_ptr<docdb::IBsonDataReader> reader =
        database.Execute("SELECT name FROM $cols WHERE type = 'user'");
    while (reader->Read())
      collections.push_back(reader->Current()["name"].AsString());
  }
  for (const std::string& name : collections)
    ReadAll(database, "SELECT $ FROM " + name);
}

struct EngineError {
  int32_t Code = 0;  // 0 for an error that is not the engine's
  std::string Message;
};

// The engine's failure, wherever the client nested it.
EngineError EngineErrorOf(const std::exception& error) {
  if (const auto* zolt = dynamic_cast<const docdb::ZoltException*>(&error))
    return {zolt->ErrorCode(), zolt->what()};
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return EngineErrorOf(inner);
  } catch (...) {
  }
  return {};
}

// The engine gives the refusal's code also for a decrypted header that claims to be encrypted,
// which with a password given is a damaged first page; only the key check's own refusal is the
// password's.
bool IsRefusedKey(const EngineError& error, const std::string& password) {
  return error.Code == docdb::ZoltException::INVALID_PASSWORD &&
         (password.empty() || error.Message == docdb::ZoltException::InvalidPassword().what());
}

void ReadWith(const std::string& path, const std::string& password, bool read_only) {
  docdb::EngineSettings settings;
  settings.Filename = path;
  settings.ReadOnly = read_only;
  if (!password.empty())
    settings.Password = password;
  docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
  ReadWhole(database);
  database.Dispose();
}

bool ShorterThanAPage(const fs::path& path) {
  std::error_code error;
  const auto length = fs::file_size(path, error);
  return !error && length > 0 && length < static_cast<uintmax_t>(docdb::kPageSize);
}

// A copy of the file and its log in a private folder, removed with the object.
class ScratchCopy {
 public:
  explicit ScratchCopy(const std::string& path) {
    std::string pattern = (fs::temp_directory_path() / "catalogue-check-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder_ = pattern;
    copy_ = (folder_ / fs::path(path).filename()).string();
    fs::copy_file(path, copy_);
    const std::string log = docdb::EngineSettings::SuffixFile(path, "-log");
    if (fs::exists(log))
      fs::copy_file(log, docdb::EngineSettings::SuffixFile(copy_, "-log"));
  }
  ~ScratchCopy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;
  const std::string& Path() const { return copy_; }

 private:
  fs::path folder_;
  std::string copy_;
};

CatalogueFileCheck::State Classified(const std::string& path, const std::string& password,
                                     bool read_only, std::string& reason);

}  // namespace

CatalogueFileCheck CatalogueFileCheck::Of(const std::string& path, const std::string& password) {
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    return {State::Missing, ""};
  // The engine would take an empty file for a new one and fill it: whatever it held is gone.
  if (fs::file_size(path, error) == 0 && !error)
    return {State::Damaged, "The file is empty."};
  std::string reason;
  try {
    // A file or log shorter than its first page is a creation cut short, which the engine makes
    // anew, or damage: only an open that may write tells which, so it is made on a copy.
    if (ShorterThanAPage(path) ||
        ShorterThanAPage(docdb::EngineSettings::SuffixFile(path, "-log"))) {
      ScratchCopy copy(path);
      const State state = Classified(copy.Path(), password, false, reason);
      return {state, reason};
    }
    // Whatever it finds, the check leaves the file as it was.
    const State state = Classified(path, password, true, reason);
    return {state, reason};
  } catch (const std::exception& e) {
    return {State::Damaged, e.what()};
  }
}

CatalogueFileCheck CatalogueFileCheck::OfUnlessKnownSound(const std::string& path,
                                                          const std::string& password,
                                                          KnownSoundFiles& known) {
  const std::optional<KnownSoundFiles::State> before = KnownSoundFiles::StateOf(path);
  if (before && known.IsKnownSound(path, password, *before))
    return {State::Sound, ""};
  CatalogueFileCheck check = Of(path, password);
  if (check.Result == State::Sound && before && KnownSoundFiles::StateOf(path) == before)
    known.FoundSound(path, password, *before);
  else
    known.Forget(path);
  return check;
}

namespace {

CatalogueFileCheck::State Classified(const std::string& path, const std::string& password,
                                     bool read_only, std::string& reason) {
  using State = CatalogueFileCheck::State;
  try {
    ReadWith(path, password, read_only);
    return State::Sound;
  } catch (const std::exception& e) {
    reason = e.what();
    const EngineError engine = EngineErrorOf(e);
    if (engine.Code == docdb::ZoltException::LOCK_TIMEOUT)
      return State::Busy;
    if (IsRefusedKey(engine, password))
      return State::WrongPassword;
    if (engine.Code != docdb::ZoltException::FILE_NOT_ENCRYPTED)
      return State::Damaged;
    // No encryption mark: a plain catalogue, or a first page that is not one at all.
    try {
      ReadWith(path, "", read_only);
      return State::WrongPassword;
    } catch (const std::exception& plain) {
      reason = plain.what();
      return State::Damaged;
    }
  }
}

}  // namespace
}  // namespace catalogue
