#pragma once
// One connection string: the text that names a data file and the options it is opened with, read
// into typed options, and the engine made from them (the engine itself in direct mode, the
// shared-mode wrapper in shared mode). Keys compare ignoring case; unknown keys are kept and
// change nothing. To write one from values that may hold quotes or separators, use
// ConnectionStringBuilder; code that has the values at hand should pass EngineSettings instead.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "docdb/document/collation.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/i_zolt_engine.h"

namespace docdb {

enum class ConnectionType : int32_t { Direct = 0, Shared = 1 };

// Ordinal, ignoring case.
struct KeyIgnoreCaseLess {
  bool operator()(const std::string& left, const std::string& right) const {
    return CompareOrdinalIgnoreCase(left, right) < 0;
  }
};

class ConnectionString {
 public:
  using Values = std::map<std::string, std::string, KeyIgnoreCaseLess>;

  // Every option at its default.
  ConnectionString() = default;
  // Empty text: ArgumentNullException "connectionString". A text with "=" is read as key=value
  // pairs (see DictionaryExtensions::ParseKeyValue); any other text is the file name as it is.
  // A boolean or connection value that does not convert: ZoltException code 0 naming the key.
  explicit ConnectionString(std::string_view text);

  ConnectionType Connection = ConnectionType::Direct;
  std::string Filename;
  std::optional<std::string> Password;  // never an empty text
  int64_t InitialSize = 0;
  bool ReadOnly = false;
  std::optional<docdb::Collation> Collation;
  bool Upgrade = false;
  bool AutoRebuild = false;

  // The pairs as read (a later pair of the same key replaced an earlier one).
  const Values& Pairs() const { return values_; }

  // The engine settings of these options; every other setting at the engine's default.
  EngineSettings ToSettings() const;
  // A ZoltEngine (direct) or SharedEngine (shared) opened on ToSettings(); a connection value
  // that is neither: NotImplementedException.
  std::unique_ptr<IZoltEngine> CreateEngine() const;

 private:
  Values values_;
};

// Makes the engine of `settings` for the connection type (the same rule as CreateEngine).
std::unique_ptr<IZoltEngine> CreateEngine(EngineSettings settings, ConnectionType connection);

}  // namespace docdb
