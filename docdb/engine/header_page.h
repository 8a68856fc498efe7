#pragma once
// Page 0 of every data file: the magic text and version, the page counters, the stored
// pragmas and the table of collections (a BSON document at byte 192: name -> page ID of the
// collection page; names ignore case). One object per open engine, shared by all threads: its
// fields change only under Lock (commits, page allocation, rollback's page return); LastPageID
// is also read without the lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/date_time.h"
#include "docdb/engine/base_page.h"
#include "docdb/engine/engine_pragmas.h"

namespace docdb {

class HeaderPage : public BasePage {
 public:
  // Available bytes for the collection table, less the BSON framing the names need.
  static constexpr int kCollectionSpace = 7986;

  // A new file's header on `buffer`: magic, version and creation time written at once.
  static std::unique_ptr<HeaderPage> CreateNew(PageBuffer* buffer);
  // A header read from `buffer`: ZoltException 103 when the magic or version is wrong.
  explicit HeaderPage(PageBuffer* buffer);

  PageBuffer& UpdateBuffer() override;
  // Re-reads every field from the buffer (after its bytes were replaced).
  void LoadPage();

  // A stand-alone copy of the serialised page, and its restoration (undo of header changes).
  std::unique_ptr<PageBuffer> Savepoint();
  void Restore(const PageBuffer& copy);

  std::vector<std::pair<std::string, uint32_t>> GetCollections();
  // kNoPage when absent.
  uint32_t GetCollectionPageID(const std::string& name);
  void InsertCollection(const std::string& name, uint32_t page_id);
  void DeleteCollection(const std::string& name);
  void RenameCollection(const std::string& old_name, const std::string& new_name);
  int GetAvailableCollectionSpace();

  // The header lock; recursive because commit handlers that run under it read the table.
  std::recursive_mutex Lock;

  uint32_t FirstFreePageID = kNoPage;
  std::atomic<uint32_t> LastPageID{0};
  DateTime CreationTime;
  EnginePragmas Pragmas;
  bool CollectionTableChanged = false;

 private:
  struct NewTag {};
  HeaderPage(PageBuffer* buffer, NewTag);

  BsonDocument collections_;
};

}  // namespace docdb
