/*
 * Reads a connection string into typed options and makes an engine from them. The constructor
 * first fills the map of raw pairs, either by parsing key=value text or by storing the whole text
 * under "filename", and then converts each known key out of that map, so both forms go through the
 * same conversions. ToSettings copies the results into engine settings, and the free CreateEngine
 * picks the engine class from the connection type.
 */
#include "docdb/client/connection_string.h"

#include <unicode/uchar.h>

#include "docdb/client/shared_engine.h"
#include "docdb/document/dictionary_extensions.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {
namespace {

bool IsSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The file name loses white space of every kind at both ends.
std::string Trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!IsSpace(Utf8::Next(text, next)))
      break;
    start = next;
  }
  // `end` moves only past characters that are not white space, so inner blanks stay: " a b " gives
  // start 1 and end 4, hence "a b". Text that is all white space leaves `end` at `start` and gives
  // an empty name.
  size_t end = start;
  for (size_t pos = start; pos < text.size();) {
    if (!IsSpace(Utf8::Next(text, pos)))
      end = pos;
  }
  return std::string(text.substr(start, end - start));
}

}  // namespace

ConnectionString::ConnectionString(std::string_view text) {
  if (text.empty())
    throw ArgumentNullException("connectionString");
  if (text.find('=') != std::string_view::npos) {
    DictionaryExtensions::ParseKeyValue(values_, text);
  } else {
    values_["filename"] = std::string(text);
  }
  using D = DictionaryExtensions;
  Connection = D::GetEnum(values_, "connection", ConnectionType::Direct,
                          {{"Direct", ConnectionType::Direct}, {"Shared", ConnectionType::Shared}});
  Filename = Trim(D::GetValue(values_, "filename", std::string()));
  std::string password = D::GetValue(values_, "password", std::string());
  // An empty password leaves the option unset, so "password=" means the same as no password key.
  if (!password.empty())
    Password = std::move(password);
  InitialSize = D::GetFileSize(values_, "initial size", int64_t{0});
  ReadOnly = D::GetValue(values_, "readonly", false);
  auto collation = values_.find("collation");
  if (collation != values_.end())
    Collation.emplace(collation->second);
  Upgrade = D::GetValue(values_, "upgrade", false);
  AutoRebuild = D::GetValue(values_, "auto-rebuild", false);
}

EngineSettings ConnectionString::ToSettings() const {
  EngineSettings settings;
  settings.Filename = Filename;
  settings.Password = Password;
  settings.InitialSize = InitialSize;
  settings.ReadOnly = ReadOnly;
  settings.Collation = Collation;
  settings.Upgrade = Upgrade;
  settings.AutoRebuild = AutoRebuild;
  return settings;
}

std::unique_ptr<IZoltEngine> ConnectionString::CreateEngine() const {
  return docdb::CreateEngine(ToSettings(), Connection);
}

std::unique_ptr<IZoltEngine> CreateEngine(EngineSettings settings, ConnectionType connection) {
  switch (connection) {
    case ConnectionType::Direct:
      return std::make_unique<ZoltEngine>(std::move(settings));
    case ConnectionType::Shared:
      return std::make_unique<SharedEngine>(std::move(settings));
  }
  // Reached only for a value outside the two enumerators, such as one made by a cast.
  throw NotImplementedException();
}

}  // namespace docdb
