/*
 * Resolves page IDs to page objects for one collection and does the page accounting of a
 * transaction around them. A lookup goes from the local cache to ReadPageBuffer, which picks the
 * file and position, then to PageObject, which builds or shares the object, and HoldPage, which
 * records it. New pages come from the header's free list or from growth of the last page ID, and
 * emptied pages go onto a chain in the shared TransactionPages. The collection page is held apart
 * from the local cache, because the free-list heads live in it and it outlives Dispose. Linking
 * code expects a page to be off its old list before it joins another or is deleted.
 */
#include "docdb/engine/snapshot.h"

#include <set>

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/collection_service.h"
#include "docdb/engine/file_size_text.h"
#include "docdb/engine/index_service.h"

namespace docdb {

namespace ph = page_header;

Snapshot::Snapshot(LockMode mode, std::string collection_name, HeaderPage& header,
                   uint32_t transaction_id, TransactionPages& transaction_pages,
                   LockService& locker, WalIndexService& wal_index, DiskReader& reader,
                   DiskService& disk, bool add_if_not_exists)
    : mode_(mode),
      collection_name_(std::move(collection_name)),
      header_(header),
      transaction_id_(transaction_id),
      transaction_pages_(transaction_pages),
      locker_(locker),
      wal_index_(wal_index),
      reader_(reader),
      disk_(disk) {
  // The lock comes before the read version is taken, so a writer that waited here sees what the
  // previous holder of the lock confirmed before leaving. If EnterLock throws, locked_ is still
  // false and nothing has to be undone.
  if (mode_ == LockMode::Write) {
    locker_.EnterLock(collection_name_);
    locked_ = true;
  }
  try {
    read_version_ = wal_index_.CurrentReadVersion();
    CollectionService service(header_, disk_, *this, transaction_pages_);
    CollectionPage* page = nullptr;
    service.Get(collection_name_, add_if_not_exists, page);
    // When the collection was just created, NewCollectionPage has already set collection_page_ and
    // this is skipped. Otherwise the page was loaded into the local cache and must move out of it:
    // GetWritablePages rejects a collection page there, and a Read snapshot would release its
    // buffer twice, once in Clear and once in Dispose.
    if (page != nullptr && !collection_page_) {
      if (local_pages_.Owns(page->PageID)) {
        collection_page_.reset(
            static_cast<CollectionPage*>(local_pages_.Release(page->PageID).release()));
      } else {
        // The cache holds no object of its own here, so the page object belongs to the buffer.
        // Taking a share of that ownership keeps the object alive after Dispose has released the
        // buffer.
        collection_page_ =
            std::static_pointer_cast<CollectionPage>(page->Buffer().SharedPageOwner());
        local_pages_.Erase(page->PageID);
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the lock and the pages
    // read so far are given back by hand.
    Dispose();
    throw;
  }
}

Snapshot::~Snapshot() {
  try {
    Dispose();
    Clear();  // pages read after the dispose by a query still holding this snapshot
  } catch (...) {
    // A destructor must not throw; this fails only on a broken share counter.
  }
}

// Page 0 is answered with the live header object and never enters the local cache. The origin is
// reset to FileOrigin::None for the header and for a page already held; a real position is
// reported just for a page loaded by this call.
BasePage* Snapshot::GetBasePage(uint32_t page_id, PageOrigin* origin, Reader make,
                                const std::type_info* type, SharedReader make_shared,
                                int32_t version) {
  Constants::ENSURE(page_id <= header_.LastPageID.load(),
                    "request page must be less or equals lastest page in data file");
  if (page_id == 0) {
    if (origin != nullptr)
      *origin = PageOrigin{};
    return &header_;
  }
  if (BasePage* found = local_pages_.Find(page_id)) {
    if (origin != nullptr)
      *origin = PageOrigin{};
    return found;
  }
  return LoadBasePage(page_id, origin, make, type, make_shared, version);
}

BasePage* Snapshot::LoadBasePage(uint32_t page_id, PageOrigin* origin, Reader make,
                                 const std::type_info* type, SharedReader make_shared,
                                 int32_t version) {
  PageOrigin where;
  PageBuffer* buffer = ReadPageBuffer(page_id, where, version);
  return HoldPage(buffer, page_id, where, origin, make, type, make_shared);
}

// Until PageObject succeeds no one else tracks the buffer, so a throwing page constructor must
// give it back here. After Put the local cache is responsible for it. `owned` stays empty when the
// object is the buffer's shared one, which the cache then holds without owning.
BasePage* Snapshot::HoldPage(PageBuffer* buffer, uint32_t page_id, const PageOrigin& where,
                             PageOrigin* origin, Reader make, const std::type_info* type,
                             SharedReader make_shared) {
  std::unique_ptr<BasePage> owned;
  BasePage* page;
  try {
    page = PageObject(buffer, page_id, where, make, type, make_shared, owned);
  } catch (...) {
    GiveBack(buffer);
    throw;
  }
  if (origin != nullptr)
    *origin = where;
  local_pages_.Put(page_id, page, std::move(owned));
  transaction_pages_.TransactionSize++;
  return page;
}

// Must match how the buffer was read: a writable buffer is a private copy and is discarded, while
// a read buffer is shared and just loses one user.
void Snapshot::GiveBack(PageBuffer* buffer) {
  if (mode_ == LockMode::Write) {
    disk_.Cache().DiscardPage(buffer);
  } else {
    buffer->Release();
  }
}

// Answers nullptr where GetPage would throw, since a stale address is an expected case here: an ID
// out of range, a page absent at this version, another page type or another collection's page.
IndexPage* Snapshot::FindIndexPage(uint32_t page_id) {
  if (page_id == 0 || page_id > header_.LastPageID.load())
    return nullptr;
  BasePage* page = local_pages_.Find(page_id);
  if (page == nullptr) {
    PageOrigin where;
    PageBuffer* buffer = ReadPageBuffer(page_id, where, -1, true);
    if (buffer == nullptr)
      return nullptr;
    // Type and collection are tested on the raw bytes, before an IndexPage is built, because the
    // typed constructor checks the page type itself and would fail on any other kind.
    if (buffer->ReadByte(ph::kPageType) != static_cast<uint8_t>(PageType::Index) ||
        collection_page_ == nullptr || buffer->ReadUInt32(ph::kColId) != collection_page_->PageID) {
      GiveBack(buffer);
      return nullptr;
    }
    page = HoldPage(buffer, page_id, where, nullptr, &ReadAs<IndexPage>, &typeid(IndexPage),
                    &ShareAs<IndexPage>);
  }
  // A page found in the local cache skipped the raw test above, so its class and collection are
  // checked here.
  if (typeid(*page) != typeid(IndexPage) || collection_page_ == nullptr ||
      page->ColID != collection_page_->PageID)
    return nullptr;
  return static_cast<IndexPage*>(page);
}

BasePage* Snapshot::PageObject(PageBuffer* buffer, uint32_t page_id, const PageOrigin& where,
                               Reader make, const std::type_info* type, SharedReader make_shared,
                               std::unique_ptr<BasePage>& owned) {
  // A log page of an older transaction reads as committed; the transaction's own keeps its
  // marks (and its object, which no other snapshot sees, stays private).
  const auto& dirty = transaction_pages_.DirtyPages;
  // The set of dirty pages is often worth no lookup at all, so emptiness is tested first. A page
  // this transaction wrote to the log is unconfirmed and must stay invisible to other readers,
  // hence no sharing.
  bool own_page = !dirty.empty() && dirty.count(page_id) > 0;
  bool share = mode_ == LockMode::Read && !own_page;
  auto read_as_committed = [&](BasePage& page) {
    if (where.Origin == FileOrigin::Log && !own_page) {
      page.TransactionID = 0;
      page.IsConfirmed = false;
    }
  };
  if (share) {
    BasePage* shared = buffer->SharedPage();
    if (shared != nullptr && (type == nullptr || typeid(*shared) == *type))
      return shared;
    // Only typed pages are shared: their constructors checked the page type, so any reader
    // that asks for a typed page of this buffer asks for this class.
    if (shared == nullptr && type != nullptr) {
      std::shared_ptr<BasePage> page = make_shared(buffer);
      // The marks are cleared before the object is published through the buffer; once shared,
      // other snapshots may be reading it and it must not change.
      read_as_committed(*page);
      return buffer->ShareNewPage(std::move(page));
    }
  }
  // Reached for a Write snapshot, for the transaction's own pages, for untyped requests with no
  // shared object, and when the shared object is of another class. The caller gets a private
  // object over the same buffer.
  std::unique_ptr<BasePage> page = make(buffer);
  read_as_committed(*page);
  owned = std::move(page);
  return owned.get();
}

// Looks in three places, newest first: the transaction's own log pages, the log version that the
// index gives for `version`, then the data file. The own pages must come first, as they are
// unconfirmed and a lookup by version would yield an older state.
PageBuffer* Snapshot::ReadPageBuffer(uint32_t page_id, PageOrigin& origin, int32_t version,
                                     bool only_held) {
  if (version < 0)
    version = read_version_;
  bool writable = mode_ == LockMode::Write;
  PageBuffer* buffer;
  auto dirty = transaction_pages_.DirtyPages.empty() ? transaction_pages_.DirtyPages.end()
                                                     : transaction_pages_.DirtyPages.find(page_id);
  if (dirty != transaction_pages_.DirtyPages.end()) {
    buffer = reader_.ReadPage(dirty->second.Position, writable, FileOrigin::Log);
    origin = {FileOrigin::Log, dirty->second.Position, read_version_};
    // The position was recorded by this transaction, so a different transaction ID in the page
    // means the log and the record disagree.
    if (buffer->ReadUInt32(ph::kTransactionId) != transaction_id_) {
      GiveBack(buffer);
      throw ZoltException::InvalidDatafileState("this page must came from same transaction");
    }
    return buffer;
  }
  int32_t log_version = 0;
  int64_t position = wal_index_.GetPageIndex(page_id, version, log_version);
  // INT64_MAX means that the log has no version of the page up to the requested one, so the data
  // file holds the valid state. Page 3 then starts at byte 3 * kPageSize.
  if (position == INT64_MAX) {
    int64_t data_position = static_cast<int64_t>(page_id) * kPageSize;
    // A page whose start equals the file length begins just past the last byte, so equality
    // already counts as absent.
    if (only_held && data_position >= disk_.GetVirtualLength(FileOrigin::Data))
      return nullptr;
    buffer = reader_.ReadPage(data_position, writable, FileOrigin::Data);
    origin = {FileOrigin::Data, data_position, log_version};
    if (buffer->ReadBool(ph::kIsConfirmed) && buffer->ReadUInt32(ph::kTransactionId) != 0) {
      GiveBack(buffer);
      throw ZoltException::InvalidDatafileState("page are not header-clear in data file");
    }
    return buffer;
  }
  buffer = reader_.ReadPage(position, writable, FileOrigin::Log);
  origin = {FileOrigin::Log, position, log_version};
  return buffer;
}

CollectionPage* Snapshot::NewCollectionPage() {
  return static_cast<CollectionPage*>(NewPageOf(
      [](PageBuffer* buffer, uint32_t id) {
        return std::unique_ptr<BasePage>(BasePage::CreatePage<CollectionPage>(buffer, id));
      },
      true));
}

// Creates the page in two stages: an ID and a buffer are reserved under the header lock, then the
// page object is built and stored outside it. The first page of a collection must be its
// collection page, since the others take their ColID from it.
BasePage* Snapshot::NewPageOf(Creator make, bool collection_page) {
  if (!collection_page_) {
    Constants::ENSURE(collection_page, "if no collection page defined yet, must be first request");
  } else {
    Constants::ENSURE(!collection_page, "there is no new collection page if page already exists");
  }
  uint32_t page_id;
  PageBuffer* buffer;
  {
    // Writers of different collections hold different locks but share this header, so choosing an
    // ID and updating LastPageID or FirstFreePageID must be one step. With no free page and
    // LastPageID 41, the new page is 42 and LastPageID becomes 42.
    std::lock_guard lock(header_.Lock);
    if (header_.FirstFreePageID == kNoPage) {
      int64_t length = (static_cast<int64_t>(header_.LastPageID.load()) + 1) * kPageSize;
      if (length > header_.Pragmas.LimitSize()) {
        throw ZoltException(0, "Maximum data file size has been reached: " +
                                   FormatFileSize(header_.Pragmas.LimitSize()));
      }
      page_id = header_.LastPageID.load() + 1;
      header_.LastPageID.store(page_id);
      buffer = disk_.Cache().NewPage();
    } else {
      // The free list is the header's latest state, newer than this snapshot's read version:
      // read the free page as last confirmed. Commits that change the free list confirm
      // before they let go of the header lock, so that version is the one the list refers to.
      BasePage* free = GetBasePage(
          header_.FirstFreePageID, nullptr,
          [](PageBuffer* buffer) { return std::make_unique<BasePage>(buffer); }, nullptr, nullptr,
          wal_index_.CurrentReadVersion());
      Constants::ENSURE(free->Type == PageType::Empty, "empty page must be defined as empty type");
      // Pops the head of the free list: if page 7 is first and links to 12, the header now points
      // to 12 and page 7 is reused.
      header_.FirstFreePageID = free->NextPageID;
      page_id = free->PageID;
      buffer = &free->Buffer();
      // Drops the old empty-page object but keeps its buffer for the new page. The ID and buffer
      // are copied out first, because `free` must not be used after this.
      local_pages_.Erase(page_id);
    }
    transaction_pages_.NewPages.push_back(page_id);
  }
  std::unique_ptr<BasePage> page = make(buffer, page_id);
  BasePage* result = page.get();
  if (collection_page) {
    collection_page_.reset(static_cast<CollectionPage*>(page.release()));
  } else {
    local_pages_.Put(page_id, result, std::move(page));
  }
  // The collection page carries its own ID as ColID, which FindIndexPage later compares against.
  result->ColID = collection_page ? page_id : collection_page_->PageID;
  result->IsDirty = true;
  transaction_pages_.TransactionSize++;
  return result;
}

namespace {
constexpr int kFullestDataList = 4;
}  // namespace

// A lower slot means more free space. The search starts one slot below that of the needed size, as
// a page in the same slot may have less room than needed. If the need falls in slot 3, lists 2, 1
// and 0 are tried, then the head of list 4; if it falls in slot 0, the loop is skipped. The need
// includes the slot entry as well as the content.
DataPage* Snapshot::GetFreeDataPage(int bytes) {
  int need = bytes + kSlotSize;
  int start = DataPage::FreeIndexSlot(need) - 1;
  for (int slot = start; slot >= 0; --slot) {
    uint32_t head = collection_page_->FreeDataPageList[slot];
    if (head == kNoPage)
      continue;
    DataPage* page = GetPage<DataPage>(head);
    Constants::ENSURE(page->FreeListSlot == slot, "stored slot must be same as called");
    Constants::ENSURE(page->FreeBytes() >= need,
                      "ensure selected page has space enough for this content");
    page->IsDirty = true;
    return page;
  }
  // The fullest list is never searched by size; its head, the page that filled last, often
  // still fits a small document: using it packs pages instead of leaving a quarter empty.
  uint32_t fullest = collection_page_->FreeDataPageList[kFullestDataList];
  if (fullest != kNoPage) {
    DataPage* page = GetPage<DataPage>(fullest);
    Constants::ENSURE(page->FreeListSlot == kFullestDataList, "stored slot must be same as called");
    if (page->FreeBytes() >= need) {
      page->IsDirty = true;
      return page;
    }
  }
  return NewPage<DataPage>();
}

// Testing the head is enough, because the list holds just pages of slot 0, those with room for
// another node. The caller passes the list head by reference and reports the page back through
// AddOrRemoveFreeIndexList once it has changed.
IndexPage* Snapshot::GetFreeIndexPage(int bytes, uint32_t& free_index_page_list) {
  if (free_index_page_list == kNoPage)
    return NewPage<IndexPage>();
  IndexPage* page = GetPage<IndexPage>(free_index_page_list);
  Constants::ENSURE(page->FreeBytes() > bytes, "this page shout be space enouth for this new node");
  Constants::ENSURE(page->FreeListSlot == 0, "this page should be in slot #0");
  return page;
}

// To be called after the page's content changed, with FreeListSlot still naming the list it is on.
// The page is unlinked first because both AddFreeList and DeletePage refuse a linked page. A page
// in an unchanged slot is left alone unless it became empty.
void Snapshot::AddOrRemoveFreeDataList(DataPage* page) {
  uint8_t new_slot = DataPage::FreeIndexSlot(page->FreeBytes());
  uint8_t old_slot = page->FreeListSlot;
  if (new_slot == old_slot && page->ItemsCount > 0)
    return;
  if (old_slot != kNoSlot)
    RemoveFreeList(page, collection_page_->FreeDataPageList[old_slot]);
  if (page->ItemsCount == 0) {
    DeletePage(page);
    return;
  }
  AddFreeList(page, collection_page_->FreeDataPageList[new_slot]);
  page->FreeListSlot = new_slot;
}

// An index has a single list: slot 0 means on it, any other value means off it. Links change just
// on a crossing, so going from 0 to 0 or from 1 to 1 touches no neighbour. An empty page is
// unlinked if listed, then deleted.
void Snapshot::AddOrRemoveFreeIndexList(IndexPage* page, uint32_t& start_page_id) {
  uint8_t new_slot = IndexPage::FreeIndexSlot(page->FreeBytes());
  bool on_list = page->FreeListSlot == 0;
  if (page->ItemsCount == 0) {
    if (on_list)
      RemoveFreeList(page, start_page_id);
    DeletePage(page);
    return;
  }
  if (on_list && new_slot == 1)
    RemoveFreeList(page, start_page_id);
  if (!on_list && new_slot == 0)
    AddFreeList(page, start_page_id);
  page->FreeListSlot = new_slot;
  page->IsDirty = true;
}

namespace {

// Free-list neighbours are pages of the same kind as the page itself.
BasePage* Neighbour(Snapshot& snapshot, const BasePage& page, uint32_t page_id) {
  // The neighbour is requested by its real class because the cache keeps the first object built
  // for a page. Held as a plain BasePage, it would make a later typed GetPage throw.
  if (dynamic_cast<const IndexPage*>(&page) != nullptr)
    return snapshot.GetPage<IndexPage>(page_id);
  return snapshot.GetPage<DataPage>(page_id);
}

}  // namespace

// Pushes the page at the front. With head 5 and new page 9, page 5 gets 9 as previous, page 9 gets
// 5 as next, and the head becomes 9. The old head is changed too, so it must be marked dirty or
// its back link would not be written.
void Snapshot::AddFreeList(BasePage* page, uint32_t& start_page_id) {
  Constants::ENSURE(page->PrevPageID == kNoPage && page->NextPageID == kNoPage,
                    "only non-linked page can be added in linked list");
  if (start_page_id != kNoPage) {
    BasePage* next = Neighbour(*this, *page, start_page_id);
    next->PrevPageID = page->PageID;
    next->IsDirty = true;
  }
  page->PrevPageID = kNoPage;
  page->NextPageID = start_page_id;
  page->IsDirty = true;
  Constants::ENSURE(page->Type == PageType::Data || page->Type == PageType::Index,
                    "only data/index pages must be first on free stack");
  start_page_id = page->PageID;
  collection_page_->IsDirty = true;
}

// Unlinks from any position. In a list 5, 8, 9, removing 8 joins 5 and 9 and leaves the head
// alone; removing 5 clears the previous link of 8 and makes 8 the head. Both links of the page end
// as kNoPage, which AddFreeList and DeletePage require.
void Snapshot::RemoveFreeList(BasePage* page, uint32_t& start_page_id) {
  if (page->PrevPageID != kNoPage) {
    BasePage* prev = Neighbour(*this, *page, page->PrevPageID);
    prev->NextPageID = page->NextPageID;
    prev->IsDirty = true;
  }
  if (page->NextPageID != kNoPage) {
    BasePage* next = Neighbour(*this, *page, page->NextPageID);
    next->PrevPageID = page->PrevPageID;
    next->IsDirty = true;
  }
  if (start_page_id == page->PageID) {
    start_page_id = page->NextPageID;
    if (start_page_id != kNoPage) {
      Constants::ENSURE(Neighbour(*this, *page, start_page_id)->Type != PageType::Empty,
                        "first page on free stack must be non empty page");
    }
    collection_page_->IsDirty = true;
  }
  page->PrevPageID = kNoPage;
  page->NextPageID = kNoPage;
  page->IsDirty = true;
}

// The strict way to free a page: it must be unlinked and hold no items. DropCollection goes to
// ReleasePage directly, as its pages are still full and linked.
void Snapshot::DeletePage(BasePage* page) {
  Constants::ENSURE(page->PrevPageID == kNoPage && page->NextPageID == kNoPage,
                    "before delete a page, no linked list with any another page");
  Constants::ENSURE(page->ItemsCount == 0 && page->UsedBytes == 0 &&
                        page->HighestIndex == kNoIndex && page->FragmentedBytes == 0,
                    "no items on page when delete this page");
  Constants::ENSURE(page->Type == PageType::Data || page->Type == PageType::Index,
                    "only data/index page can be deleted");
  ReleasePage(page);
}

// Prepends to the deleted chain, so the tail stays the first page released. Releasing 7 and then 9
// gives head 9, linked to 7, with tail 7 and a count of 2. The count and the head must agree: zero
// pages exactly when there is no head.
void Snapshot::ReleasePage(BasePage* page) {
  page->MarkAsEmtpy();
  TransactionPages& pages = transaction_pages_;
  if (pages.DeletedChainHead == kNoPage) {
    Constants::ENSURE(pages.DeletedPages == 0,
                      "if has no firstDeletedPageID must has deleted pages");
    pages.DeletedChainHead = page->PageID;
    pages.DeletedChainTail = page->PageID;
  } else {
    Constants::ENSURE(pages.DeletedPages > 0, "must have at least 1 deleted page");
    page->NextPageID = pages.DeletedChainHead;
    pages.DeletedChainHead = page->PageID;
  }
  pages.DeletedPages++;
}

void Snapshot::DropCollection(const std::function<void()>& safepoint) {
  IndexService indexer(*this, header_.Pragmas.Collation(), disk_.MAX_ITEMS_COUNT());
  TransactionPages& pages = transaction_pages_;
  disk_.Shortcuts().Drop(collection_page_->PageID);
  // The chain starts with the collection page alone, which therefore becomes its tail. With
  // collection page 3 and index pages 4 and 6, the chain after the index pages reads 6, 4, 3 and
  // the count is 3.
  pages.DeletedChainHead = collection_page_->PageID;
  pages.DeletedChainTail = collection_page_->PageID;
  collection_page_->MarkAsEmtpy();
  pages.DeletedPages = 1;

  // Page IDs are gathered before any index page is emptied, since the walk still needs the nodes.
  // A set is used because many nodes share a page, and releasing one twice would link it into the
  // chain twice.
  std::set<uint32_t> index_pages;
  for (CollectionIndex* index : collection_page_->GetCollectionIndexes()) {
    index_pages.insert(index->Head.PageID);
    indexer.FindAll(*index, 1, [&](const IndexNode& node) {
      index_pages.insert(node.Position().PageID);
      safepoint();
      return true;
    });
  }
  auto free_page = [&](BasePage* page) { ReleasePage(page); };
  for (uint32_t page_id : index_pages) {
    free_page(GetPage<IndexPage>(page_id));
    safepoint();
  }
  // Bounds each list walk, so a damaged list whose links form a circle ends in an exception
  // instead of running forever.
  uint32_t max_steps = disk_.MAX_ITEMS_COUNT();
  for (uint32_t head : collection_page_->FreeDataPageList) {
    uint32_t page_id = head;
    uint32_t steps = 0;
    while (page_id != kNoPage) {
      if (steps++ >= max_steps)
        throw ZoltException::InvalidDatafileState("Detected loop in DropCollection(" +
                                                  collection_name_ + ")");
      DataPage* page = GetPage<DataPage>(page_id);
      // Read before the release, which overwrites NextPageID with the link of the deleted chain.
      uint32_t next = page->NextPageID;
      free_page(page);
      safepoint();
      page_id = next;
    }
  }
  // Captured by value, as the action runs at commit and must not depend on this snapshot still
  // existing.
  std::string name = collection_name_;
  pages.Commit.push_back([name](HeaderPage& header) { header.DeleteCollection(name); });
}

// The returned pointers stay owned by the snapshot. A collection page already handed over is left
// out, so its buffer is not passed on a second time.
std::vector<BasePage*> Snapshot::GetWritablePages(bool dirty, bool include_collection_page) {
  std::vector<BasePage*> result;
  if (mode_ == LockMode::Read)
    return result;
  local_pages_.ForEach([&](uint32_t, BasePage* page) {
    Constants::ENSURE(page->Type != PageType::Header && page->Type != PageType::Collection,
                      "local cache cann't contains this page type");
    if (page->IsDirty == dirty)
      result.push_back(page);
  });
  if (include_collection_page && collection_page_ && !collection_page_handed_ &&
      collection_page_->IsDirty == dirty) {
    result.push_back(collection_page_.get());
  }
  return result;
}

// The collection page gets a flag instead of being erased, because its object is still needed for
// its descriptors.
void Snapshot::Forget(BasePage* page) {
  if (page == collection_page_.get()) {
    collection_page_handed_ = true;
    return;
  }
  local_pages_.Erase(page->PageID);
}

void Snapshot::Clear() {
  if (mode_ == LockMode::Read) {
    local_pages_.Clear([](BasePage* page) { page->Buffer().Release(); });
  } else {
    local_pages_.Clear();
  }
}

// Can be called repeatedly: the flag is set first, so the destructor's call after an explicit one
// does nothing here. Pages go before the lock, so the next writer enters after this snapshot has
// let go of its own. The collection page is released separately because it is not in the local
// cache.
void Snapshot::Dispose() {
  if (disposed_)
    return;
  disposed_ = true;
  Clear();
  if (mode_ == LockMode::Read) {
    if (collection_page_)
      collection_page_->Buffer().Release();
  } else if (locked_) {
    locked_ = false;
    locker_.ExitLock(collection_name_);
  }
  // The collection page object stays: its descriptors are parsed into memory and a query that
  // still holds this snapshot reads them.
}

std::string Snapshot::ToString() const {
  return collection_name_ + " (pages: " + std::to_string(local_pages_.Size()) + ")";
}

}  // namespace docdb
