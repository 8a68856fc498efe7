#pragma once
// What an engine opens and how: the data, log and temporary storage (a file name, the special
// names ":memory:" and ":temp:", or streams), the password, the collation of a new file, the
// initial size, the read-only, upgrade and auto-rebuild switches, and the page budget.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "docdb/document/collation.h"
#include "docdb/engine/i_stream_factory.h"
#include "docdb/engine/stream.h"

namespace docdb {

struct EngineSettings {
  // 32 MB of pages: a scan reads on past it from the system's file cache, a backup's insert
  // group of a few thousand rows fits without spilling to the log, and sixteen large files in
  // use at once stay within a few hundred megabytes.
  static constexpr int32_t kDefaultCachePages = 4000;

  std::shared_ptr<Stream> DataStream;
  std::shared_ptr<Stream> LogStream;
  std::shared_ptr<Stream> TempStream;
  std::string Filename;
  std::optional<std::string> Password;
  std::optional<docdb::Collation> Collation;
  int64_t InitialSize = 0;
  bool ReadOnly = false;
  bool AutoRebuild = false;
  bool Upgrade = false;
  // The most 8 KiB pages one transaction holds, at least 1000: past it the transaction lets go of
  // its clean pages at its next safepoint (a writer moves its changed ones to the log), so the
  // page cache of a file used by one thread at a time grows little beyond this.
  int32_t CachePages = kDefaultCachePages;
  // The only folder whose files the $file collection may read and write; none refuses $file.
  std::optional<std::string> FileFolder;

  // ArgumentException "EngineSettings must have Filename or DataStream as data source" when
  // there is neither.
  std::shared_ptr<IStreamFactory> CreateDataFactory() const;
  // `data_salt`: the data file's salt, which a new encrypted log or temporary file takes too,
  // so that the key derived for the data file serves them.
  std::shared_ptr<IStreamFactory> CreateLogFactory(
      const std::optional<FileSalt>& data_salt = std::nullopt) const;
  std::shared_ptr<IStreamFactory> CreateTempFactory(
      const std::optional<FileSalt>& data_salt = std::nullopt) const;

  // The path with `suffix` put before the extension ("a/b.db9" + "-log" gives "a/b-log.db9").
  static std::string SuffixFile(const std::string& path, const std::string& suffix);
};

}  // namespace docdb
