#pragma once
// One transaction's view of one collection. Every page access of the data and index services
// goes through it: pages are read once into its local cache (from the transaction's own log
// pages, the confirmed log pages of its read version, or the data file); it allocates new pages,
// keeps the collection's free lists and deletes pages into the transaction's deleted chain. A
// Write snapshot holds its collection's lock from construction to destruction and works on
// private copies of pages; a Read snapshot shares cached pages and, but for pages its own
// transaction wrote, the page objects they carry (never changed by a reader). Used by one thread
// at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/base_page.h"
#include "docdb/engine/collection_page.h"
#include "docdb/engine/data_page.h"
#include "docdb/engine/disk_reader.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/index_page.h"
#include "docdb/engine/lock_mode.h"
#include "docdb/engine/lock_service.h"
#include "docdb/engine/snapshot_pages.h"
#include "docdb/engine/transaction_pages.h"
#include "docdb/engine/wal_index_service.h"

namespace docdb {

// Where GetPage found a page: the file, the byte position and the log version.
struct PageOrigin {
  FileOrigin Origin = FileOrigin::None;
  int64_t Position = 0;
  int32_t Version = 0;
};

class Snapshot {
 public:
  // A Write snapshot enters the collection's lock (ZoltException 120 on time-out); with
  // `add_if_not_exists` a missing collection is created.
  Snapshot(LockMode mode, std::string collection_name, HeaderPage& header, uint32_t transaction_id,
           TransactionPages& transaction_pages, LockService& locker, WalIndexService& wal_index,
           DiskReader& reader, DiskService& disk, bool add_if_not_exists);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  LockMode Mode() const { return mode_; }
  const std::string& CollectionName() const { return collection_name_; }
  CollectionPage* GetCollectionPage() const { return collection_page_.get(); }
  int32_t ReadVersion() const { return read_version_; }
  HeaderPage& Header() const { return header_; }
  DiskService& Disk() const { return disk_; }
  TransactionPages& Pages() const { return transaction_pages_; }
  int LocalPageCount() const { return static_cast<int>(local_pages_.Size()); }
  // Changes whenever a page may have left the snapshot's cache: a page GetPage gave while this
  // read N is still valid, and still what GetPage gives for its ID, while it reads N.
  uint64_t PageChanges() const { return local_pages_.Changes(); }

  template <class T>
  T* GetPage(uint32_t page_id, PageOrigin* origin = nullptr) {
    // Walks mostly step within pages the snapshot holds already: those are found without a call.
    Reader make = &ReadAs<T>;
    const std::type_info* type = std::is_same_v<T, BasePage> ? nullptr : &typeid(T);
    SharedReader make_shared = &ShareAs<T>;
    BasePage* page;
    if (page_id != 0 && page_id <= header_.LastPageID.load()) {
      page = local_pages_.Find(page_id);
      if (page == nullptr) {
        page = LoadBasePage(page_id, origin, make, type, make_shared, -1);
      } else if (origin != nullptr) {
        *origin = PageOrigin{};
      }
    } else {
      page = GetBasePage(page_id, origin, make, type, make_shared);
    }
    if constexpr (std::is_same_v<T, BasePage>)
      return page;
    // Walks ask for pages all the time: the exact-type test is far cheaper than a cast search.
    T* typed = typeid(*page) == typeid(T) ? static_cast<T*>(page) : dynamic_cast<T*>(page);
    if (typed == nullptr)
      throw ZoltException::InvalidDatafileState("page " + std::to_string(page_id) +
                                                " was requested as another kind of page");
    return typed;
  }
  // The page when this snapshot holds it already; never loads one.
  BasePage* FindHeldPage(uint32_t page_id) const { return local_pages_.Find(page_id); }
  // The page when this snapshot's version of it is an index page of its collection, else
  // nullptr: for an address kept from another version, which may name any page by now.
  IndexPage* FindIndexPage(uint32_t page_id);
  // A new data or index page in this collection.
  template <class T>
  T* NewPage() {
    return static_cast<T*>(NewPageOf(
        [](PageBuffer* buffer, uint32_t id) {
          return std::unique_ptr<BasePage>(BasePage::CreatePage<T>(buffer, id));
        },
        false));
  }

  DataPage* GetFreeDataPage(int bytes);
  IndexPage* GetFreeIndexPage(int bytes, uint32_t& free_index_page_list);
  void AddOrRemoveFreeDataList(DataPage* page);
  void AddOrRemoveFreeIndexList(IndexPage* page, uint32_t& start_page_id);
  void AddFreeList(BasePage* page, uint32_t& start_page_id);
  void RemoveFreeList(BasePage* page, uint32_t& start_page_id);
  void DeletePage(BasePage* page);
  // Empties a page whatever it holds and puts it on the transaction's deleted chain.
  void ReleasePage(BasePage* page);
  // Frees every page of the collection into the deleted chain; removes the name at commit.
  void DropCollection(const std::function<void()>& safepoint);

  // For a Write snapshot: the local pages whose dirty flag equals `dirty`, then the collection
  // page when asked for and its flag matches. Nothing for a Read snapshot.
  std::vector<BasePage*> GetWritablePages(bool dirty, bool include_collection_page);
  // Drops a page whose buffer the transaction handed over (to the log or back to the cache):
  // the snapshot must never give it back again. The collection page object stays (its
  // descriptors are read in memory) but no longer counts as one of the snapshot's pages.
  void Forget(BasePage* page);
  // Gives back (Read) or forgets (Write) the local pages. A Write snapshot's buffers are handed
  // back by its transaction first (to the log or the cache).
  void Clear();
  // Clear, then gives back the collection page (Read) or leaves the collection lock (Write).
  void Dispose();

  std::string ToString() const;

  // Creates the collection page (the collection service's Add); internal to collection setup.
  CollectionPage* NewCollectionPage();

 private:
  // Plain function pointers: building a std::function on every page access costs.
  using Reader = std::unique_ptr<BasePage> (*)(PageBuffer*);
  // A page object to share, built with its share count in one allocation.
  using SharedReader = std::shared_ptr<BasePage> (*)(PageBuffer*);
  using Creator = std::unique_ptr<BasePage> (*)(PageBuffer*, uint32_t);
  template <class T>
  static std::unique_ptr<BasePage> ReadAs(PageBuffer* buffer) {
    return BasePage::ReadPage<T>(buffer);
  }
  template <class T>
  static std::shared_ptr<BasePage> ShareAs(PageBuffer* buffer) {
    return std::make_shared<T>(buffer);
  }
  // `type` is the class `make` and `make_shared` build, nullptr for BasePage (then
  // `make_shared` is nullptr too): a shared page object of another class is not used.
  BasePage* GetBasePage(uint32_t page_id, PageOrigin* origin, Reader make,
                        const std::type_info* type, SharedReader make_shared, int32_t version = -1);
  // GetBasePage for a page ID in range, other than 0, that the snapshot does not hold yet.
  BasePage* LoadBasePage(uint32_t page_id, PageOrigin* origin, Reader make,
                         const std::type_info* type, SharedReader make_shared, int32_t version);
  // LoadBasePage for a buffer read already.
  BasePage* HoldPage(PageBuffer* buffer, uint32_t page_id, const PageOrigin& where,
                     PageOrigin* origin, Reader make, const std::type_info* type,
                     SharedReader make_shared);
  // Gives back a buffer this snapshot read and holds no page object of.
  void GiveBack(PageBuffer* buffer);
  // The page object for a buffer this snapshot read: the shared one when it may be used, else
  // one of its own in `owned`.
  BasePage* PageObject(PageBuffer* buffer, uint32_t page_id, const PageOrigin& where, Reader make,
                       const std::type_info* type, SharedReader make_shared,
                       std::unique_ptr<BasePage>& owned);
  // `version` -1: the snapshot's read version. With `only_held`, nullptr for a page that no
  // version up to that one holds (an address from a later version) instead of a read past the
  // data file's end.
  PageBuffer* ReadPageBuffer(uint32_t page_id, PageOrigin& origin, int32_t version = -1,
                             bool only_held = false);
  BasePage* NewPageOf(Creator make, bool collection_page);

  LockMode mode_;
  std::string collection_name_;
  HeaderPage& header_;
  uint32_t transaction_id_;
  TransactionPages& transaction_pages_;
  LockService& locker_;
  WalIndexService& wal_index_;
  DiskReader& reader_;
  DiskService& disk_;
  int32_t read_version_ = 0;
  bool locked_ = false;
  bool disposed_ = false;
  bool collection_page_handed_ = false;
  // Shared with the buffer's page object when that is what the snapshot read.
  std::shared_ptr<CollectionPage> collection_page_;
  SnapshotPages local_pages_;
};

}  // namespace docdb
