/*
 * Chooses the stream factory behind the data, log and temp storage. Each method tries a stream
 * supplied by the caller first, then the special names ":memory:" and ":temp:", then a real path.
 * On disk, the log and temp files sit beside the data file under names made by SuffixFile. Both
 * also take the data file's salt, so the caller must have that at hand, or pass an empty optional,
 * before creating them.
 */
#include "docdb/engine/engine_settings.h"

#include <filesystem>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/file_stream_factory.h"
#include "docdb/engine/memory_stream.h"
#include "docdb/engine/stream_factory.h"
#include "docdb/engine/temp_stream.h"

namespace docdb {

// The suffix goes between stem and extension: "data/my.db" with "-log" gives "data/my-log.db", and
// a name without an extension just gains the suffix.
std::string EngineSettings::SuffixFile(const std::string& path, const std::string& suffix) {
  std::filesystem::path p(path);
  std::filesystem::path name = p.stem();
  name += suffix;
  name += p.extension();
  return (p.parent_path() / name).string();
}

std::shared_ptr<IStreamFactory> EngineSettings::CreateDataFactory() const {
  if (DataStream)
    return std::make_shared<StreamFactory>(DataStream, Password, ReadOnly);
  if (Filename == ":memory:") {
    return std::make_shared<StreamFactory>(std::make_shared<MemoryStream>(), Password);
  }
  if (Filename == ":temp:") {
    return std::make_shared<StreamFactory>(std::make_shared<docdb::TempStream>(), Password);
  }
  // Tested after DataStream, so an empty Filename is an error only when no stream was supplied.
  if (Filename.empty()) {
    throw ArgumentException("EngineSettings must have Filename or DataStream as data source");
  }
  return std::make_shared<FileStreamFactory>(Filename, Password, ReadOnly, false);
}

std::shared_ptr<IStreamFactory> EngineSettings::CreateLogFactory(
    const std::optional<FileSalt>& data_salt) const {
  if (LogStream)
    return std::make_shared<StreamFactory>(LogStream, Password, ReadOnly, data_salt);
  // Filename may be empty here when the data comes from DataStream; the log is then kept in
  // memory.
  if (Filename == ":memory:" || Filename.empty()) {
    return std::make_shared<StreamFactory>(std::make_shared<MemoryStream>(), Password, false,
                                           data_salt);
  }
  if (Filename == ":temp:") {
    return std::make_shared<StreamFactory>(std::make_shared<docdb::TempStream>(), Password, false,
                                           data_salt);
  }
  return std::make_shared<FileStreamFactory>(SuffixFile(Filename, "-log"), Password, ReadOnly,
                                             false, data_salt);
}

std::shared_ptr<IStreamFactory> EngineSettings::CreateTempFactory(
    const std::optional<FileSalt>& data_salt) const {
  if (TempStream)
    return std::make_shared<StreamFactory>(TempStream, Password, false, data_salt);
  if (Filename == ":memory:") {
    return std::make_shared<StreamFactory>(std::make_shared<MemoryStream>(), Password, false,
                                           data_salt);
  }
  // Unlike the log, temp storage for an empty Filename falls through to a TempStream, as ":temp:"
  // does.
  if (!Filename.empty() && Filename != ":temp:") {
    return std::make_shared<FileStreamFactory>(SuffixFile(Filename, "-tmp"), Password, false, true,
                                               data_salt);
  }
  return std::make_shared<StreamFactory>(std::make_shared<docdb::TempStream>(), Password, false,
                                         data_salt);
}

}  // namespace docdb
