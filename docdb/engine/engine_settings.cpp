#include "docdb/engine/engine_settings.h"

#include <filesystem>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/file_stream_factory.h"
#include "docdb/engine/memory_stream.h"
#include "docdb/engine/stream_factory.h"
#include "docdb/engine/temp_stream.h"

namespace docdb {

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
  if (Filename.empty()) {
    throw ArgumentException("EngineSettings must have Filename or DataStream as data source");
  }
  return std::make_shared<FileStreamFactory>(Filename, Password, ReadOnly, false);
}

std::shared_ptr<IStreamFactory> EngineSettings::CreateLogFactory() const {
  if (LogStream)
    return std::make_shared<StreamFactory>(LogStream, Password, ReadOnly);
  if (Filename == ":memory:" || Filename.empty()) {
    return std::make_shared<StreamFactory>(std::make_shared<MemoryStream>(), Password);
  }
  if (Filename == ":temp:") {
    return std::make_shared<StreamFactory>(std::make_shared<docdb::TempStream>(), Password);
  }
  return std::make_shared<FileStreamFactory>(SuffixFile(Filename, "-log"), Password, ReadOnly,
                                             false);
}

std::shared_ptr<IStreamFactory> EngineSettings::CreateTempFactory() const {
  if (TempStream)
    return std::make_shared<StreamFactory>(TempStream, Password);
  if (Filename == ":memory:") {
    return std::make_shared<StreamFactory>(std::make_shared<MemoryStream>(), Password);
  }
  if (!Filename.empty() && Filename != ":temp:") {
    return std::make_shared<FileStreamFactory>(SuffixFile(Filename, "-tmp"), Password, false, true);
  }
  return std::make_shared<StreamFactory>(std::make_shared<docdb::TempStream>(), Password);
}

}  // namespace docdb
