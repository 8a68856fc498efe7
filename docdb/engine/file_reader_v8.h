#pragma once
// The salvage reader of a current-format data file: reads the data file and its log page by
// page, with none of the engine's locks, caches or transactions, laying the log's confirmed
// pages over the data file. Data pages are found by scanning every page and documents by walking
// each page's slot directory, so a damaged file still gives up whatever it holds. Each failure is
// appended to the caller's error list and reading goes on; only an I/O error ends it (recorded
// first). Every length is checked against its page and every chain is bounded, so arbitrary
// bytes give errors, never a crash or a loop. The files are opened read-only and never changed.
// One thread; the error list must outlive the reader and no engine may write the file meanwhile.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "docdb/engine/engine_settings.h"
#include "docdb/engine/file_reader_error.h"
#include "docdb/engine/i_file_reader.h"

namespace docdb {

class FileReaderV8 : public IFileReader {
 public:
  struct ReadContext {
    uint32_t PageID = 0;
    FileOrigin Origin = FileOrigin::None;
    docdb::PageType PageType = docdb::PageType::Empty;
    int64_t Position = 0;
    uint32_t ColID = 0;
  };
  using Page = std::vector<uint8_t>;  // 8192 bytes

  FileReaderV8(EngineSettings settings, std::vector<FileReaderError>& errors);
  ~FileReaderV8() override;

  // Whether the first bytes of a file (at least 60) are those of a current-format file, or of
  // an encrypted file (whose first byte is 1).
  static bool IsVersion(const std::vector<uint8_t>& bytes);

  // Loads everything but the documents, recording what fails; passes on an I/O error and a
  // wrong password (ZoltException 216, 217), after recording them.
  void Open() override;
  std::map<std::string, BsonValue> GetPragmas() override { return pragmas_; }
  std::vector<std::string> GetCollections() override;
  std::vector<IndexInfo> GetIndexes(const std::string& collection) override;
  Generator<BsonDocument> GetDocuments(const std::string& collection) override;
  void Dispose() override;

  // The page, or the error that kept it from being read (the context keeps what was set before
  // it). Never throws.
  std::exception_ptr ReadPage(uint32_t page_id, ReadContext& context, Page& page);
  // Appends the error with its context; rethrows an I/O error afterwards.
  void HandleError(std::exception_ptr error, const ReadContext& context);

 private:
  void LoadIndexMap();
  void LoadPragmas();
  void LoadDataPages();
  void LoadCollections();
  void LoadIndexes();
  void ReadPageOrThrow(uint32_t page_id, ReadContext& context, Page& page);
  Generator<BsonDocument> ReadDocuments(std::string collection);
  // The bytes of one document from its first block; throws (code 999) on a broken chain.
  std::vector<uint8_t> ReadChain(const Page& first, int32_t position, int32_t length,
                                 uint32_t col_id, ReadContext& context);

  EngineSettings settings_;
  std::vector<FileReaderError>& errors_;
  std::vector<std::pair<std::string, uint32_t>> collections_;
  std::map<std::string, std::vector<IndexInfo>> indexes_;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data_pages_;
  std::map<std::string, BsonValue> pragmas_;
  std::unique_ptr<Stream> data_stream_;
  std::unique_ptr<Stream> log_stream_;
  std::map<uint32_t, int64_t> log_map_;
  uint32_t max_page_id_ = 0;
};

}  // namespace docdb
