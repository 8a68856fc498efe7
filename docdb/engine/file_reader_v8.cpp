#include "docdb/engine/file_reader_v8.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "docdb/document/buffer_reader.h"
#include "docdb/document/page_address.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/data_block.h"
#include "docdb/engine/data_service.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

namespace {

namespace ph = page_header;
namespace hp = header_page;

constexpr int kMagicOffset = 32;
constexpr int kVersionOffset = 59;
constexpr int kCollectionIndexCount = 96;
constexpr int kCollectionIndexes = 97;
constexpr int kLogBlankBytes = 16;

// Uses memcpy because a field's offset need not suit T's alignment. Nothing is bounds-checked
// here, so the whole field must lie inside the buffer.
template <class T>
T Get(const uint8_t* bytes, int offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

void Check(bool condition, const std::string& message) {
  if (!condition)
    throw ZoltException::InvalidDatafileState(message);
}

// Reads up to `count` bytes at `position`; the number read.
int ReadAt(Stream& stream, int64_t position, uint8_t* buffer, int count) {
  stream.SetPosition(position);
  int done = 0;
  while (done < count) {
    int n = stream.Read(buffer + done, count - done);
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

// A zero-ended UTF-8 text inside the page from `position`, which moves past the zero.
std::string ReadCString(const FileReaderV8::Page& page, int& position) {
  // The search stops at the page end, so an unterminated text throws. With "name" and its zero at
  // 99 to 103, position becomes 104. A zero in the last byte leaves position at kPageSize, so
  // callers must check it before reading on.
  Check(position >= 0 && position < kPageSize, "Index descriptor runs past the page end");
  const uint8_t* start = page.data() + position;
  const void* zero = std::memchr(start, 0, static_cast<size_t>(kPageSize - position));
  Check(zero != nullptr, "Index descriptor runs past the page end");
  auto length = static_cast<int>(static_cast<const uint8_t*>(zero) - start);
  position += length + 1;
  return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(length));
}

PageAddress ReadAddress(const uint8_t* bytes) {
  return PageAddress(Get<uint32_t>(bytes, 0), bytes[4]);
}

// Lets a std::set order ids by CompareTo, so two values that compare equal count as the same id.
struct BsonLess {
  bool operator()(const BsonValue& a, const BsonValue& b) const { return a.CompareTo(b) < 0; }
};

}  // namespace

FileReaderV8::FileReaderV8(EngineSettings settings, std::vector<FileReaderError>& errors)
    : settings_(std::move(settings)), errors_(errors) {
  // A salvage never changes the files it reads (a read-only factory leaves a torn last page).
  settings_.ReadOnly = true;
  pragmas_ = {{"USER_VERSION", BsonValue(0)},
              {"CHECKPOINT", BsonValue(1000)},
              {"TIMEOUT", BsonValue(60)},
              {"UTC_DATE", BsonValue(true)},
              {"LIMIT_SIZE", BsonValue(INT64_MAX)}};
}

FileReaderV8::~FileReaderV8() {
  Dispose();
}

bool FileReaderV8::IsVersion(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < static_cast<size_t>(kVersionOffset + 1))
    return false;
  std::string magic(reinterpret_cast<const char*>(bytes.data()) + kMagicOffset, hp::kMagicSize);
  if (magic == kHeaderMagic && bytes[kVersionOffset] == kFileVersion)
    return true;
  return bytes[0] == 1;
}

void FileReaderV8::Open() {
  try {
    std::shared_ptr<IStreamFactory> data_factory = settings_.CreateDataFactory();
    std::shared_ptr<IStreamFactory> log_factory = settings_.CreateLogFactory();
    bool has_log = log_factory->Exists() && log_factory->GetLength() > 0;
    // Log pages count towards the limit because a page may so far exist in the log alone. With
    // 8192-byte pages, 81920 data bytes and 16384 log bytes give 98304 / 8192 = 12. The cap keeps
    // the result below kNoPage.
    int64_t total = data_factory->GetLength() + (has_log ? log_factory->GetLength() : 0);
    max_page_id_ = static_cast<uint32_t>(std::min<int64_t>(total / kPageSize, kNoPage - 1));
    data_stream_ = data_factory->GetStream(false, false);
    if (has_log) {
      log_stream_ = log_factory->GetStream(false, true);
      LoadIndexMap();
    }
    LoadPragmas();
    LoadDataPages();
    LoadCollections();
    LoadIndexes();
  } catch (...) {
    // Whatever the finished stages loaded is kept. HandleError records the failure and itself
    // rethrows an I/O error, so the code after it sees the other kinds alone.
    std::exception_ptr error = std::current_exception();
    HandleError(error, ReadContext{});
    // A wrong password reads nothing: going on would rebuild an empty file in the old one's place.
    try {
      std::rethrow_exception(error);
    } catch (const ZoltException& e) {
      if (e.ErrorCode() == ZoltException::INVALID_PASSWORD ||
          e.ErrorCode() == ZoltException::FILE_NOT_ENCRYPTED)
        throw;
    } catch (...) {
    }
  }
}

// Works in two passes: first each page is filed under its transaction id and the ids seen with the
// confirmed flag are noted, then the pages of those transactions go into log_map_. A transaction
// without a confirmed page adds nothing, so ReadPage does not see its pages.
void FileReaderV8::LoadIndexMap() {
  std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, int64_t>>>> transactions;
  std::vector<uint32_t> confirmed;
  Page page(kPageSize);
  int64_t length = log_stream_->Length();
  for (int64_t position = 0; position < length; position += kPageSize) {
    int read = ReadAt(*log_stream_, position, page.data(), kPageSize);
    // A page that starts with blank bytes is passed over. The test on read keeps the check off
    // bytes left in the buffer from the previous round.
    if (read >= kLogBlankBytes &&
        std::all_of(page.begin(), page.begin() + kLogBlankBytes, [](uint8_t b) { return b == 0; }))
      continue;
    Check(read == kPageSize, "Page position " + std::to_string(position + read) +
                                 " read only than " + std::to_string(read) + " bytes (instead " +
                                 std::to_string(kPageSize) + ")");
    uint32_t page_id = Get<uint32_t>(page.data(), ph::kPageId);
    uint32_t transaction = Get<uint32_t>(page.data(), ph::kTransactionId);
    auto found = std::find_if(transactions.begin(), transactions.end(),
                              [&](const auto& entry) { return entry.first == transaction; });
    if (found == transactions.end()) {
      transactions.emplace_back(transaction, std::vector<std::pair<uint32_t, int64_t>>{});
      found = transactions.end() - 1;
    }
    found->second.emplace_back(page_id, position);
    if (page[ph::kIsConfirmed] != 0)
      confirmed.push_back(transaction);
  }
  // Applied in order of confirmation, not of first appearance, so a later confirmed copy replaces
  // an earlier one. If transaction 7 starts first but is confirmed after 8, and both hold page 5,
  // log_map_[5] ends with the position from 7. Within one transaction the last copy of a page
  // wins.
  for (uint32_t transaction : confirmed) {
    for (const auto& [id, pages] : transactions) {
      if (id != transaction)
        continue;
      for (const auto& [page_id, position] : pages)
        log_map_[page_id] = position;
    }
  }
}

// Hands the failure back as a value so that scanning callers can record it and go on to the next
// page. That includes I/O errors, which start to propagate again once HandleError gets them.
std::exception_ptr FileReaderV8::ReadPage(uint32_t page_id, ReadContext& context, Page& page) {
  context = ReadContext{};
  context.PageID = page_id;
  try {
    Check(page_id <= max_page_id_,
          "PageID: " + std::to_string(page_id) +
              " should be less then or equals to maxPageID: " + std::to_string(max_page_id_));
    Stream* stream = data_stream_.get();
    // A confirmed log copy supersedes the one in the data file, whose position is the page number
    // times the page size: page 3 is at 24576.
    auto logged = log_map_.find(page_id);
    if (logged != log_map_.end()) {
      context.Origin = FileOrigin::Log;
      context.Position = logged->second;
      stream = log_stream_.get();
    } else {
      context.Origin = FileOrigin::Data;
      context.Position = static_cast<int64_t>(page_id) * kPageSize;
    }
    page.assign(kPageSize, 0);
    int read = ReadAt(*stream, context.Position, page.data(), kPageSize);
    Check(read == kPageSize, "Page position " + std::to_string(context.Position + read) +
                                 " read only than " + std::to_string(read) + " bytes (instead " +
                                 std::to_string(kPageSize) + ")");
    // Type and collection are set before the id check, so an error about a mismatched id still
    // carries them.
    context.PageType = static_cast<docdb::PageType>(page[ph::kPageType]);
    context.ColID = Get<uint32_t>(page.data(), ph::kColId);
    uint32_t stored = Get<uint32_t>(page.data(), ph::kPageId);
    Check(stored == page_id, "Expect read pageID: " + std::to_string(page_id) +
                                 " but header contains pageID: " + std::to_string(stored));
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

void FileReaderV8::ReadPageOrThrow(uint32_t page_id, ReadContext& context, Page& page) {
  if (std::exception_ptr error = ReadPage(page_id, context, page))
    std::rethrow_exception(error);
}

void FileReaderV8::HandleError(std::exception_ptr error, const ReadContext& context) {
  FileReaderError entry;
  entry.Created = DateTime::Now();
  entry.PageID = context.PageID;
  entry.Position = context.Position;
  entry.Origin = context.Origin;
  entry.PageType = context.PageType;
  // A collection is known by the page number stored with its name, and that number is what a
  // page's ColID holds. Errors recorded before LoadCollections has run get no name.
  for (const auto& [name, page_id] : collections_) {
    if (page_id == context.ColID) {
      entry.Collection = name;
      break;
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    entry.Message = e.what();
  } catch (...) {
    entry.Message = "Unknown error";
  }
  entry.Exception = error;
  errors_.push_back(std::move(entry));
  try {
    std::rethrow_exception(error);
  } catch (const IOException&) {
    throw;
  } catch (...) {
  }
}

void FileReaderV8::LoadPragmas() {
  ReadContext context;
  Page page;
  if (std::exception_ptr error = ReadPage(0, context, page)) {
    HandleError(error, context);
    return;
  }
  pragmas_["USER_VERSION"] = BsonValue(Get<int32_t>(page.data(), hp::kUserVersion));
  pragmas_["CHECKPOINT"] = BsonValue(Get<int32_t>(page.data(), hp::kCheckpoint));
  pragmas_["TIMEOUT"] = BsonValue(Get<int32_t>(page.data(), hp::kTimeout));
  pragmas_["UTC_DATE"] = BsonValue(page[hp::kUtcDate] != 0);
  int64_t limit = Get<int64_t>(page.data(), hp::kLimitSize);
  pragmas_["LIMIT_SIZE"] = BsonValue(limit == 0 ? INT64_MAX : limit);
}

void FileReaderV8::LoadDataPages() {
  ReadContext context;
  Page page;
  ReadPageOrThrow(0, context, page);
  // Bounds the scan: a damaged value in the header cannot send the loop past the pages the two
  // files could hold.
  uint32_t last_page_id = Get<uint32_t>(page.data(), hp::kLastPageId);
  Check(max_page_id_ >= last_page_id, "LastPageID " + std::to_string(last_page_id) +
                                          " should be less or equals to maxPageID " +
                                          std::to_string(max_page_id_));
  for (uint32_t page_id = 0; page_id <= last_page_id; ++page_id) {
    if (std::exception_ptr error = ReadPage(page_id, context, page)) {
      HandleError(error, context);
      continue;
    }
    if (context.PageType != docdb::PageType::Data)
      continue;
    // Groups pages by the collection id in their own headers, not by links between pages. Pages
    // are visited in ascending order, so each list is ascending too, and ReadDocuments follows
    // that order.
    auto found = std::find_if(data_pages_.begin(), data_pages_.end(),
                              [&](const auto& entry) { return entry.first == context.ColID; });
    if (found == data_pages_.end())
      data_pages_.emplace_back(context.ColID, std::vector<uint32_t>{page_id});
    else
      found->second.push_back(page_id);
  }
}

void FileReaderV8::LoadCollections() {
  ReadContext context;
  Page page;
  ReadPageOrThrow(0, context, page);
  // A file without collections leaves the table's area zero.
  if (Get<int32_t>(page.data(), hp::kCollections) != 0) {
    BufferReader reader(BufferSlice(page.data(), kPageSize, hp::kCollections, hp::kCollectionsSize),
                        false);
    // The result is used even when reading failed: the entries Value holds are kept, and the
    // failure is recorded after them.
    Result<BsonDocument> table = reader.ReadDocument();
    for (const auto& [name, value] : table.Value) {
      if (value.IsNumber()) {
        collections_.emplace_back(name, static_cast<uint32_t>(value.AsInt32()));
      } else {
        HandleError(std::make_exception_ptr(
                        std::runtime_error("ColID expect a number but get " + value.ToString())),
                    context);
      }
    }
    if (table.Fail())
      HandleError(table.Exception, context);
  }
  // Data pages whose collection is absent from the table would otherwise be out of reach, as
  // ReadDocuments starts from a name. Pages with ColID 12 and no entry become "col_12".
  for (const auto& [col_id, pages] : data_pages_) {
    bool known = std::any_of(collections_.begin(), collections_.end(),
                             [&](const auto& entry) { return entry.second == col_id; });
    if (!known)
      collections_.emplace_back("col_" + std::to_string(col_id), col_id);
  }
}

// The try block sits inside the loop, so a bad descriptor ends just its own collection, and the
// indexes pushed before it are kept.
void FileReaderV8::LoadIndexes() {
  for (const auto& [name, page_id] : collections_) {
    ReadContext context;
    try {
      Page page;
      if (std::exception_ptr error = ReadPage(page_id, context, page)) {
        HandleError(error, context);
        continue;
      }
      int count = page[kCollectionIndexCount];
      int position = kCollectionIndexes;
      for (int i = 0; i < count; ++i) {
        // Each descriptor is a 2-byte lead, two zero-ended texts and 16 bytes that start with the
        // unique flag. For "name" and "$.name" in a descriptor at 97, the texts start at 99 and
        // 104, the flag is at 111 and the next descriptor at 127.
        position += 2;
        std::string index_name = ReadCString(page, position);
        std::string expression = ReadCString(page, position);
        Check(position < kPageSize, "Index descriptor runs past the page end");
        bool unique = page[position] != 0;
        Check(!index_name.empty(), "Index name can't be empty (collection " + name +
                                       " - index: " + std::to_string(i) + ")");
        Check(!expression.empty(), "Index expression can't be empty (collection " + name +
                                       " - index: " + std::to_string(i) + ")");
        if (index_name != "_id")
          indexes_[name].push_back(IndexInfo{name, index_name, expression, unique});
        position += 16;
      }
    } catch (...) {
      HandleError(std::current_exception(), context);
    }
  }
}

std::vector<std::string> FileReaderV8::GetCollections() {
  std::vector<std::string> names;
  for (const auto& [name, page_id] : collections_)
    names.push_back(name);
  return names;
}

std::vector<IndexInfo> FileReaderV8::GetIndexes(const std::string& collection) {
  auto found = indexes_.find(collection);
  return found == indexes_.end() ? std::vector<IndexInfo>{} : found->second;
}

// The name goes by value into the coroutine, whose frame keeps its own copy, so the caller's
// string may be gone while documents are still being drawn.
Generator<BsonDocument> FileReaderV8::GetDocuments(const std::string& collection) {
  return ReadDocuments(collection);
}

// Joins the payload of the first block with that of each block its next address leads to, until an
// empty address. The caller must have checked position and length against the page, as they are
// used here as given. Later blocks go into a separate page buffer, so the caller's slot loop keeps
// its page, while context moves along the chain.
std::vector<uint8_t> FileReaderV8::ReadChain(const Page& first, int32_t position, int32_t length,
                                             uint32_t col_id, ReadContext& context) {
  std::vector<uint8_t> bytes(first.begin() + position + DataBlock::kDataStart,
                             first.begin() + position + length);
  PageAddress next = ReadAddress(first.data() + position + DataBlock::kNextBlock);
  std::set<std::pair<uint32_t, uint8_t>> seen{};
  Page page;
  while (!next.IsEmpty()) {
    // A repeated address means a cycle, which would never reach an empty address.
    Check(seen.emplace(next.PageID, next.Index).second,
          "Detected loop in data blocks at " + next.ToString());
    Check(static_cast<int64_t>(bytes.size()) <= DataService::kMaxDocumentSize,
          "Document is larger than the largest document size");
    ReadPageOrThrow(next.PageID, context, page);
    Check(context.PageType == docdb::PageType::Data,
          "Invalid PageType (excepted Data, get " + PageTypeName(context.PageType) + ")");
    Check(context.ColID == col_id, "Invalid ColID in this page (expected " +
                                       std::to_string(col_id) + ", get " +
                                       std::to_string(context.ColID) + ")");
    Check(page[ph::kItemsCount] != 0, "Page with no items count");
    int slot = next.Index;
    // Slot entries run backwards from the page end, four bytes each: slot 0 has its length at 8188
    // and its position at 8190, slot 1 at 8184 and 8186.
    int32_t block_length = Get<uint16_t>(page.data(), kPageSize - 4 - 4 * slot);
    int32_t block_position = Get<uint16_t>(page.data(), kPageSize - 2 - 4 * slot);
    Check(block_length != 0, "Last DataBlock request a next extend to " + next.ToString() +
                                 ", but this block are empty footer");
    Check(block_position >= kPageHeaderSize && block_length >= DataBlock::kHeaderBytes &&
              block_position + block_length < kPageSize,
          "Invalid footer ref position " + std::to_string(block_position) + " with length " +
              std::to_string(block_length));
    next = ReadAddress(page.data() + block_position + DataBlock::kNextBlock);
    Check(page[block_position + DataBlock::kExtend] != 0,
          "Next datablock always be an extend. Invalid data block " + next.ToString());
    bytes.insert(bytes.end(), page.begin() + block_position + DataBlock::kDataStart,
                 page.begin() + block_position + block_length);
  }
  return bytes;
}

// Between documents the coroutine keeps an iterator into data_pages_, so the reader must stay
// alive and must not be opened again until the generator is finished. An unknown name, or a
// collection without data pages, yields nothing.
Generator<BsonDocument> FileReaderV8::ReadDocuments(std::string collection) {
  auto entry = std::find_if(collections_.begin(), collections_.end(),
                            [&](const auto& pair) { return pair.first == collection; });
  if (entry == collections_.end())
    co_return;
  uint32_t col_id = entry->second;
  auto pages = std::find_if(data_pages_.begin(), data_pages_.end(),
                            [&](const auto& pair) { return pair.first == col_id; });
  if (pages == data_pages_.end())
    co_return;
  std::set<BsonValue, BsonLess> ids;
  ReadContext context;
  Page page;
  for (uint32_t page_id : pages->second) {
    if (std::exception_ptr error = ReadPage(page_id, context, page)) {
      HandleError(error, context);
      continue;
    }
    int items = page[ph::kItemsCount];
    int highest = page[ph::kHighestIndex];
    if (items == 0 || highest == kNoIndex)
      continue;
    for (int i = 0; i <= highest; ++i) {
      std::optional<BsonDocument> found;
      try {
        int32_t length = Get<uint16_t>(page.data(), kPageSize - 4 - 4 * i);
        int32_t position = Get<uint16_t>(page.data(), kPageSize - 2 - 4 * i);
        if (position == 0)
          continue;
        Check(length != 0 && position >= kPageHeaderSize && length >= DataBlock::kHeaderBytes &&
                  position + length < kPageSize,
              "Invalid footer ref position " + std::to_string(position) + " with length " +
                  std::to_string(length));
        // An extend block is a later part of some document and is reached through ReadChain;
        // starting here would decode a fragment as a document.
        if (page[position + DataBlock::kExtend] != 0)
          continue;
        std::vector<uint8_t> bytes = ReadChain(page, position, length, col_id, context);
        Check(!bytes.empty(), "Empty document at slot " + std::to_string(i));
        BufferReader reader(BufferSlice(bytes), false);
        Result<BsonDocument> document = reader.ReadDocument();
        const BsonValue* id = document.Value.Find("_id");
        BsonValue key = id ? *id : BsonValue::Null;
        Check(!key.IsNull() && !key.IsMinValue() && !key.IsMaxValue(),
              "Invalid _id value: " + key.ToString());
        // The first document with a given id wins; a later one is recorded as an error and
        // dropped. A partly read document claims its id as well, since this comes before the Fail
        // test.
        Check(ids.insert(key).second, "Duplicated _id value: " + key.ToString());
        // A document that failed part way is still yielded with the fields it has, provided its
        // _id was read.
        if (document.Fail())
          HandleError(document.Exception, context);
        found = std::move(document.Value);
      } catch (...) {
        HandleError(std::current_exception(), context);
      }
      if (found)
        co_yield std::move(*found);
    }
  }
}

// Resetting an empty pointer does nothing, so the destructor may follow an explicit call. Reads
// need the streams, so generators must be finished first.
void FileReaderV8::Dispose() {
  data_stream_.reset();
  log_stream_.reset();
}

}  // namespace docdb
