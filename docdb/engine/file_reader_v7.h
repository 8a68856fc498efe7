#pragma once
// Reads a version-7 data file (4096-byte pages, documents reached through the primary-key
// index, pages optionally encrypted with the version-7 cipher) for the upgrade to the current
// format. It records nothing: any failure stops the upgrade with its error. Link walks are
// bounded (visited sets), so a damaged file ends in an error, never in a loop. One thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "docdb/engine/aes_encryption.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/i_file_reader.h"

namespace docdb {

class FileReaderV7 : public IFileReader {
 public:
  static constexpr int kPageSize = 4096;
  static constexpr uint8_t kVersion = 7;

  explicit FileReaderV7(EngineSettings settings);
  ~FileReaderV7() override;

  // Whether the first bytes of a file (at least 53) are those of a version-7 file.
  static bool IsVersion(const std::vector<uint8_t>& bytes);

  // Reads and checks the header page: ZoltException 103 for a file that is not version 7, 217
  // for a wrong or missing password, 216 for a password given to a plain file.
  void Open() override;
  std::map<std::string, BsonValue> GetPragmas() override;
  std::vector<std::string> GetCollections() override;
  std::vector<IndexInfo> GetIndexes(const std::string& collection) override;
  Generator<BsonDocument> GetDocuments(const std::string& collection) override;
  void Dispose() override;

  struct IndexSlot {
    std::string Name;
    std::string Expression;
    bool Unique = false;
    int32_t HeadPageID = -1;
  };
  struct Link {
    int32_t PageID = -1;
    uint16_t Index = 0;
  };
  struct Node {
    uint16_t Index = 0;
    Link DataBlock, Prev, Next;
  };
  struct Block {
    uint16_t Index = 0;
    int32_t ExtendPageID = -1;
    std::vector<uint8_t> Data;
  };
  struct Page {
    uint32_t PageID = 0;
    uint8_t PageType = 0;
    uint32_t PrevPageID = 0;
    uint32_t NextPageID = 0;
    uint16_t ItemCount = 0;
    // Header page.
    uint16_t UserVersion = 0;
    std::vector<uint8_t> Password, Salt;
    std::vector<std::pair<std::string, int32_t>> Collections;
    // Collection page.
    std::string CollectionName;
    std::vector<IndexSlot> Indexes;
    // Index, data and extend pages.
    std::vector<Node> Nodes;
    std::vector<Block> Blocks;
    std::vector<uint8_t> Data;
  };

  // The page, or none when it lies outside the file.
  std::optional<Page> ReadPage(uint32_t page_id);
  std::set<uint32_t> VisitIndexPages(uint32_t start);
  // The bytes of an extend chain; empty when it reaches a page of another type. A chain that
  // comes back to a page already read is ZoltException 999.
  std::vector<uint8_t> ReadExtendData(uint32_t first_page_id);

 private:
  Generator<BsonDocument> ReadDocuments(std::string collection);
  Page ReadPageOrFail(uint32_t page_id);

  EngineSettings settings_;
  std::unique_ptr<Stream> stream_;
  int64_t length_ = 0;
  std::unique_ptr<AesEncryption> cipher_;
  Page header_;
};

}  // namespace docdb
