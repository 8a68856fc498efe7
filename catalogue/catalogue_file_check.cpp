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

bool IsRefusedPassword(const std::exception& error) {
  if (const auto* zolt = dynamic_cast<const docdb::ZoltException*>(&error)) {
    return zolt->ErrorCode() == docdb::ZoltException::INVALID_PASSWORD ||
           zolt->ErrorCode() == docdb::ZoltException::FILE_NOT_ENCRYPTED;
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return IsRefusedPassword(inner);
  } catch (...) {
  }
  return false;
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
    docdb::EngineSettings settings;
    settings.Filename = path;
    // Whatever it finds, the check leaves the file as it was.
    settings.ReadOnly = true;
    if (!password.empty())
      settings.Password = password;
    docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
    ReadWhole(database);
    database.Dispose();
    return {State::Sound, ""};
  } catch (const std::exception& e) {
    return {IsRefusedPassword(e) ? State::WrongPassword : State::Damaged, e.what()};
  }
}

}  // namespace catalogue
