/*
 * Turns the pages of a version-7 file into collections, index definitions and documents. Open must
 * come first: it loads the header page, checks the password and sets up the cipher that later page
 * reads use. ReadPage decodes one page by its type, and the other methods follow the links it
 * returns, from a collection's page to its index pages, then to data pages and extend chains.
 * Documents come out one at a time through a generator that reads from the shared stream as it
 * goes.
 */
#include "docdb/engine/file_reader_v7.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "docdb/document/bson_serializer.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/byte_reader.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/plain_data_stream.h"

namespace docdb {

namespace {

// Byte offsets of the version-7 layout.
constexpr int kHeaderSize = 25;
// The magic fills bytes 25 to 51 and the version byte follows at 25 + 27 = 52, which is why
// IsVersion needs 53 bytes.
constexpr int kMagic = 25;
constexpr int kMagicSize = 27;
constexpr int kVersionByte = 52;
constexpr int kUserVersion = 63;
constexpr int kIndexSlots = 16;
constexpr uint8_t kHeaderPage = 1, kCollectionPage = 2, kIndexPage = 3, kDataPage = 4,
                  kExtendPage = 5;

bool AllZero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// An integer in the invariant form: white space around, an optional sign, decimal digits.
bool ParseInt32(const std::string& text, int32_t& value) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    begin++;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    end--;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-'))
    negative = text[begin++] == '-';
  if (begin == end)
    return false;
  int64_t number = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
    number = number * 10 + (text[i] - '0');
    // Lets 2147483648 through so that "-2147483648" can be read; the range check after the sign is
    // applied rejects the positive one. Stopping here also keeps a long run of digits from
    // overflowing the 64-bit number.
    if (number > static_cast<int64_t>(INT32_MAX) + 1)
      return false;
  }
  number = negative ? -number : number;
  if (number < INT32_MIN || number > INT32_MAX)
    return false;
  value = static_cast<int32_t>(number);
  return true;
}

// Takes 6 bytes. The page number is signed, so a stored 0xFFFFFFFF reads as -1, the mark of no
// page.
void ReadLink(ByteReader& reader, FileReaderV7::Link& link) {
  link.PageID = reader.ReadInt32();
  link.Index = reader.ReadUInt16();
}

}  // namespace

FileReaderV7::FileReaderV7(EngineSettings settings) : settings_(std::move(settings)) {}

FileReaderV7::~FileReaderV7() {
  Dispose();
}

bool FileReaderV7::IsVersion(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < static_cast<size_t>(kVersionByte + 1))
    return false;
  std::string magic(reinterpret_cast<const char*>(bytes.data()) + kMagic, kMagicSize);
  return magic == kHeaderMagic && bytes[kVersionByte] == kVersion;
}

void FileReaderV7::Open() {
  stream_ = OpenPlainDataStream(settings_);
  length_ = stream_->Length();
  // cipher_ is not set yet, and ReadPage leaves page 0 undecrypted anyway, because the salt needed
  // for the key is stored in it.
  std::optional<Page> header = ReadPage(0);
  if (!header)
    throw ZoltException::InvalidDatabase();
  header_ = std::move(*header);
  bool plain = AllZero(header_.Salt);
  if (!settings_.Password) {
    if (!plain)
      throw ZoltException::InvalidPassword();
    return;
  }
  if (plain)
    throw ZoltException::FileNotEncrypted();
  std::array<uint8_t, 20> digest = AesEncryption::HashSHA1(*settings_.Password);
  // The header keeps the SHA-1 digest of the password, so a wrong one is caught here before a page
  // is decrypted with it.
  if (!std::equal(digest.begin(), digest.end(), header_.Password.begin(), header_.Password.end()))
    throw ZoltException::InvalidPassword();
  cipher_ = std::make_unique<AesEncryption>(*settings_.Password, header_.Salt);
}

std::optional<FileReaderV7::Page> FileReaderV7::ReadPage(uint32_t page_id) {
  // Only a whole page counts: in a file of 8192 bytes page 1 ends at 8192 and is read, page 2 is
  // not. The 64-bit sum keeps page 0xFFFFFFFF, a link of -1, from wrapping round to 0.
  if ((static_cast<int64_t>(page_id) + 1) * kPageSize > length_)
    return std::nullopt;
  std::vector<uint8_t> buffer(kPageSize);
  stream_->SetPosition(static_cast<int64_t>(page_id) * kPageSize);
  stream_->ReadExactly(buffer.data(), kPageSize);
  if (cipher_ && page_id != 0)
    buffer = cipher_->Decrypt(buffer);

  ByteReader reader(buffer.data(), kPageSize);
  Page page;
  page.PageID = reader.ReadUInt32();
  page.PageType = reader.ReadByte();
  page.PrevPageID = reader.ReadUInt32();
  page.NextPageID = reader.ReadUInt32();
  page.ItemCount = reader.ReadUInt16();
  // 15 bytes have been read (4 + 1 + 4 + 4 + 2), so this skips 10 and leaves the reader at the
  // page body.
  reader.Skip(kHeaderSize - reader.Position());
  if (page_id == 0) {
    std::string magic(reinterpret_cast<const char*>(buffer.data()) + kMagic, kMagicSize);
    if (magic != kHeaderMagic || buffer[kVersionByte] != kVersion)
      throw ZoltException::InvalidDatabase();
  }
  switch (page.PageType) {
    case kHeaderPage: {
      // From byte 63: the user version, then the password digest at 65, the salt at 85 and the
      // collection count at 101.
      ByteReader fields(buffer.data(), kPageSize, kUserVersion);
      page.UserVersion = fields.ReadUInt16();
      page.Password = fields.ReadBytes(20);
      page.Salt = fields.ReadBytes(16);
      int count = fields.ReadByte();
      for (int i = 0; i < count; ++i) {
        std::string name = fields.ReadString();
        page.Collections.emplace_back(std::move(name), fields.ReadInt32());
      }
      break;
    }
    case kCollectionPage: {
      page.CollectionName = reader.ReadString();
      reader.Skip(12);
      for (int i = 0; i < kIndexSlots; ++i) {
        std::string field = reader.ReadString();
        bool unique = reader.ReadByte() != 0;
        int32_t head = reader.ReadInt32();
        reader.Skip(12);
        // Tested only after the whole slot is read, so the reader already stands at the next slot.
        if (field.empty())
          continue;
        IndexSlot slot;
        // "age=$.years" gives the name "age" and the expression "$.years"; a plain "age" gives
        // "$.age". An "=" in first place leaves no name before it, so the text is taken whole.
        size_t equals = field.find('=');
        if (equals != std::string::npos && equals >= 1) {
          slot.Name = field.substr(0, equals);
          slot.Expression = field.substr(equals + 1);
        } else {
          slot.Name = field;
          slot.Expression = "$." + field;
        }
        slot.Unique = unique;
        slot.HeadPageID = head;
        page.Indexes.push_back(std::move(slot));
      }
      break;
    }
    case kIndexPage:
      for (int i = 0; i < page.ItemCount; ++i) {
        Node node;
        node.Index = reader.ReadUInt16();
        uint8_t levels = reader.ReadByte();
        reader.Skip(13);
        uint16_t key_length = reader.ReadUInt16();
        reader.Skip(key_length + 1);
        ReadLink(reader, node.DataBlock);
        ReadLink(reader, node.Prev);
        ReadLink(reader, node.Next);
        // Only the first level's links are kept. Each further level takes 12 bytes, a pair of
        // 6-byte links, so a node of 3 levels skips 24.
        reader.Skip((static_cast<int32_t>(levels) - 1) * 12);
        page.Nodes.push_back(node);
      }
      break;
    case kDataPage:
      for (int i = 0; i < page.ItemCount; ++i) {
        Block block;
        block.Index = reader.ReadUInt16();
        block.ExtendPageID = reader.ReadInt32();
        block.Data = reader.ReadBytes(reader.ReadUInt16());
        page.Blocks.push_back(std::move(block));
      }
      break;
    case kExtendPage:
      // On an extend page the item count is the number of data bytes.
      page.Data = reader.ReadBytes(page.ItemCount);
      break;
    default:
      break;
  }
  return page;
}

FileReaderV7::Page FileReaderV7::ReadPageOrFail(uint32_t page_id) {
  std::optional<Page> page = ReadPage(page_id);
  if (!page) {
    throw ZoltException::InvalidDatafileState("Page " + std::to_string(page_id) +
                                              " lies outside the file");
  }
  return std::move(*page);
}

std::map<std::string, BsonValue> FileReaderV7::GetPragmas() {
  return {{"USER_VERSION", BsonValue(static_cast<int32_t>(header_.UserVersion))},
          {"CHECKPOINT", BsonValue(1000)},
          {"TIMEOUT", BsonValue(60)},
          {"LIMIT_SIZE", BsonValue(INT64_MAX)},
          {"UTC_DATE", BsonValue(true)}};
}

std::vector<std::string> FileReaderV7::GetCollections() {
  std::vector<std::string> names;
  for (const auto& [name, page_id] : header_.Collections)
    names.push_back(name);
  return names;
}

std::vector<IndexInfo> FileReaderV7::GetIndexes(const std::string& collection) {
  std::vector<IndexInfo> indexes;
  for (const auto& [name, page_id] : header_.Collections) {
    if (name != collection)
      continue;
    Page page = ReadPageOrFail(static_cast<uint32_t>(page_id));
    for (const IndexSlot& slot : page.Indexes) {
      std::string clean;
      for (char c : slot.Name) {
        // Keeps ASCII letters and digits only, so "my_idx-1" becomes "myidx1"; the name is then
        // cut to 32 characters.
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)
          clean.push_back(c);
      }
      indexes.push_back(IndexInfo{collection, clean.substr(0, 32), slot.Expression, slot.Unique});
    }
  }
  return indexes;
}

std::set<uint32_t> FileReaderV7::VisitIndexPages(uint32_t start) {
  std::set<uint32_t> to_visit{start};
  std::set<uint32_t> visited;
  while (!to_visit.empty()) {
    // Takes the lowest page number first, and the result is a sorted set, so documents come in
    // page order, not key order.
    uint32_t page_id = *to_visit.begin();
    to_visit.erase(to_visit.begin());
    std::optional<Page> page = ReadPage(page_id);
    if (!page || page->PageType != kIndexPage)
      continue;
    // Marked before its links are followed, so links within the same page do not queue it again.
    visited.insert(page_id);
    for (const Node& node : page->Nodes) {
      for (const Link& link : {node.Prev, node.Next}) {
        uint32_t next = static_cast<uint32_t>(link.PageID);
        if (!visited.count(next))
          to_visit.insert(next);
      }
    }
  }
  return visited;
}

std::vector<uint8_t> FileReaderV7::ReadExtendData(uint32_t first_page_id) {
  std::vector<uint8_t> bytes;
  std::set<uint32_t> seen;
  for (uint32_t page_id = first_page_id; page_id != kNoPage;) {
    if (!seen.insert(page_id).second) {
      throw ZoltException::InvalidDatafileState("Detected loop in extend pages at page " +
                                                std::to_string(page_id));
    }
    Page page = ReadPageOrFail(page_id);
    // A chain that leaves the extend pages gives up what was gathered, and ReadDocuments then
    // skips that document.
    if (page.PageType != kExtendPage)
      return {};
    bytes.insert(bytes.end(), page.Data.begin(), page.Data.end());
    page_id = page.NextPageID;
  }
  return bytes;
}

Generator<BsonDocument> FileReaderV7::GetDocuments(const std::string& collection) {
  return ReadDocuments(collection);
}

// The name is taken by value because the coroutine outlives the call, and a reference could dangle
// between documents. The reader must stay alive and open until the generator is finished.
Generator<BsonDocument> FileReaderV7::ReadDocuments(std::string collection) {
  auto entry = std::find_if(header_.Collections.begin(), header_.Collections.end(),
                            [&](const auto& pair) { return pair.first == collection; });
  if (entry == header_.Collections.end())
    co_return;
  Page collection_page = ReadPageOrFail(static_cast<uint32_t>(entry->second));
  if (collection_page.Indexes.empty()) {
    throw ZoltException::InvalidDatafileState("Collection page of " + collection +
                                              " has no primary key index");
  }
  // The first slot in use is taken as the primary key index, whose nodes lead to the documents.
  uint32_t head = static_cast<uint32_t>(collection_page.Indexes.front().HeadPageID);
  for (uint32_t index_page_id : VisitIndexPages(head)) {
    Page index_page = ReadPageOrFail(index_page_id);
    for (const Node& node : index_page.Nodes) {
      if (node.DataBlock.PageID == -1)
        continue;
      Page data_page = ReadPageOrFail(static_cast<uint32_t>(node.DataBlock.PageID));
      if (data_page.PageType != kDataPage)
        continue;
      auto block = std::find_if(data_page.Blocks.begin(), data_page.Blocks.end(),
                                [&](const Block& b) { return b.Index == node.DataBlock.Index; });
      if (block == data_page.Blocks.end())
        continue;
      // With an extend page set, the content is read from the chain alone and the block's own
      // bytes are ignored.
      std::vector<uint8_t> bytes = block->ExtendPageID == -1
                                       ? block->Data
                                       : ReadExtendData(static_cast<uint32_t>(block->ExtendPageID));
      if (bytes.empty())
        continue;
      BsonDocument document = BsonSerializer::Deserialize(bytes);
      // "photo.png\00002" becomes {f: "photo.png", n: 2}; the number ends at a second backslash if
      // there is one. An _id that is not a string becomes empty text here and fails for want of a
      // backslash.
      if (collection == "_chunks") {
        BsonValue id = document.Get("_id");
        std::string text = id.IsString() ? id.AsString() : std::string();
        size_t slash = text.find('\\');
        if (slash == std::string::npos)
          throw ZoltException::InvalidFormat("_id");
        std::string rest = text.substr(slash + 1);
        std::string number = rest.substr(0, rest.find('\\'));
        int32_t n = 0;
        if (!ParseInt32(number, n))
          throw ZoltException::InvalidFormat("_id");
        document.Set("_id", BsonValue(BsonDocument{{"f", BsonValue(text.substr(0, slash))},
                                                   {"n", BsonValue(n)}}));
      }
      co_yield document;
    }
  }
}

void FileReaderV7::Dispose() {
  // Resetting empty pointers does nothing, so the destructor may run this again after an explicit
  // call.
  stream_.reset();
  cipher_.reset();
}

}  // namespace docdb
