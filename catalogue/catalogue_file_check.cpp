#include "catalogue/catalogue_file_check.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "docdb/client/zolt_database.h"
#include "docdb/document/zolt_exception.h"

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

void ReadWith(const std::string& path, const std::string& password) {
  docdb::EngineSettings settings;
  settings.Filename = path;
  // Whatever it finds, the check leaves the file as it was.
  settings.ReadOnly = true;
  if (!password.empty())
    settings.Password = password;
  docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
  ReadWhole(database);
  database.Dispose();
}

}  // namespace

CatalogueFileCheck CatalogueFileCheck::Of(const std::string& path, const std::string& password) {
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    return {State::Missing, ""};
  // The engine would take an empty file for a new one and fill it: whatever it held is gone.
  if (fs::file_size(path, error) == 0 && !error)
    return {State::Damaged, "The file is empty."};
  try {
    ReadWith(path, password);
    return {State::Sound, ""};
  } catch (const std::exception& e) {
    const EngineError engine = EngineErrorOf(e);
    if (engine.Code == docdb::ZoltException::LOCK_TIMEOUT)
      return {State::Busy, e.what()};
    if (IsRefusedKey(engine, password))
      return {State::WrongPassword, e.what()};
    if (engine.Code != docdb::ZoltException::FILE_NOT_ENCRYPTED)
      return {State::Damaged, e.what()};
    // No encryption mark: a plain catalogue, or a first page that is not one at all.
    try {
      ReadWith(path, "");
      return {State::WrongPassword, e.what()};
    } catch (const std::exception& plain) {
      return {State::Damaged, plain.what()};
    }
  }
}

}  // namespace catalogue
