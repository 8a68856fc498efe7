#pragma once
// The fuzz target of the page readers: arbitrary bytes as a data file (and, split in two, as a
// data file and its log) through the salvage reader, and through the version-7 reader when they
// look like a version-7 file. The salvage reader must read everything without throwing anything
// but an I/O error; the version-7 reader may stop with an error; neither may crash or hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/file_reader_v7.h"
#include "docdb/engine/file_reader_v8.h"
#include "docdb/engine/memory_stream.h"

namespace docdb::fuzz {

inline std::shared_ptr<Stream> StreamOf(const uint8_t* data, size_t size) {
  auto stream = std::make_shared<MemoryStream>();
  if (size > 0)
    stream->Write(data, static_cast<int>(size));
  stream->SetPosition(0);
  return stream;
}

inline void ReadAll(IFileReader& reader) {
  for (const std::string& collection : reader.GetCollections()) {
    for (BsonDocument& document : reader.GetDocuments(collection))
      (void)document.Count();
    (void)reader.GetIndexes(collection);
  }
  (void)reader.GetPragmas();
}

inline void SalvageRead(std::shared_ptr<Stream> data, std::shared_ptr<Stream> log) {
  EngineSettings settings;
  settings.DataStream = std::move(data);
  settings.LogStream = std::move(log);
  std::vector<FileReaderError> errors;
  FileReaderV8 reader(settings, errors);
  try {
    reader.Open();
    ReadAll(reader);
  } catch (const IOException&) {
  }
}

inline void FuzzPageReaders(const uint8_t* data, size_t size) {
  SalvageRead(StreamOf(data, size), nullptr);
  size_t pages = size / kPageSize;
  if (pages >= 2) {
    size_t split = pages / 2 * kPageSize;
    SalvageRead(StreamOf(data, split), StreamOf(data + split, size - split));
  }
  if (FileReaderV7::IsVersion(std::vector<uint8_t>(data, data + std::min<size_t>(size, 64)))) {
    EngineSettings settings;
    settings.DataStream = StreamOf(data, size);
    FileReaderV7 reader(settings);
    try {
      reader.Open();
      ReadAll(reader);
    } catch (const std::exception&) {
      // Any failure stops an upgrade: an error is the expected end.
    }
  }
}

}  // namespace docdb::fuzz
