// The on-disk layout of every page kind, byte for byte, and the slot directory's behaviour at
// its edges: files written here must open elsewhere, and the other way round.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/collection_page.h"
#include "docdb/engine/data_page.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/index_page.h"

namespace docdb {
namespace {

// Checks pages against byte arrays written out by hand, then checks how the slot directory places,
// moves and frees segments. Layout tests build a page over a buffer, change it and compare raw
// bytes, and several open a second page over the same buffer to test reading. Data blocks and
// index nodes write straight into the buffer, while page header fields and collection descriptors
// stay in the page object until UpdateBuffer, so that call must come before their bytes are
// compared. Offsets count from the start of the page.
std::vector<uint8_t> Bytes(const PageBuffer& buffer, int offset, int count) {
  const uint8_t* start = buffer.Array() + buffer.Offset() + offset;
  return std::vector<uint8_t>(start, start + count);
}

// A writable stand-alone buffer, as the cache hands to a writer.
struct WritableBuffer {
  PageBuffer buffer;
  // A share counter of -1 marks the buffer as writable. With 0, InternalInsert throws, as
  // ReadOnlyBufferRefusesChanges shows.
  WritableBuffer() { buffer.ShareCounter.store(-1); }
};

TEST(PageFormatTest, NewPageWritesOnlyIdAndTypeUntilSerialised) {
  WritableBuffer b;
  DataPage page(&b.buffer, 7);
  // Bytes 5 to 7 already belong to PrevPageID. They are still zero here and become 0xFF only
  // through UpdateBuffer.
  EXPECT_EQ(Bytes(b.buffer, 0, 8), (std::vector<uint8_t>{7, 0, 0, 0, 4, 0, 0, 0}));
  page.UpdateBuffer();
  std::vector<uint8_t> expected = {7,    0,    0,    0,     // PageID
                                   4,                       // PageType Data
                                   0xFF, 0xFF, 0xFF, 0xFF,  // PrevPageID
                                   0xFF, 0xFF, 0xFF, 0xFF,  // NextPageID
                                   0xFF,                    // FreeListSlot
                                   0xFF, 0xFF, 0xFF, 0xFF,  // TransactionID
                                   0,                       // IsConfirmed
                                   0xFF, 0xFF, 0xFF, 0xFF,  // ColID
                                   0,                       // ItemsCount
                                   0,    0,                 // UsedBytes
                                   0,    0,                 // FragmentedBytes
                                   32,   0,                 // NextFreePosition
                                   0xFF,                    // HighestIndex
                                   0};                      // reserved
  // The fields add up to exactly 32 bytes, so the first segment starts at 32. The later tests read
  // single fields by these offsets: ItemsCount at 23, UsedBytes at 24, NextFreePosition at 28 and
  // HighestIndex at 30.
  EXPECT_EQ(Bytes(b.buffer, 0, 32), expected);
}

TEST(PageFormatTest, DataBlockAndSlotDirectoryBytes) {
  WritableBuffer b;
  DataPage page(&b.buffer, 3);
  // A block has 6 bytes of its own before the data, one for Extend and five for the next address,
  // so 4 data bytes take a segment of 10.
  DataBlock first = page.InsertBlock(4, false);
  BufferSlice data = first.Buffer();
  for (int i = 0; i < 4; ++i)
    data[i] = static_cast<uint8_t>(0xA0 + i);
  DataBlock second = page.InsertBlock(2, true);
  // The link can be set only now, because the second block's address is not known until it is
  // inserted. It goes straight into the first block's bytes.
  first.SetNextBlock(second.Position());
  page.UpdateBuffer();

  EXPECT_EQ(first.Position(), PageAddress(3, 0));
  EXPECT_EQ(second.Position(), PageAddress(3, 1));
  // Block 0 at 32: Extend 0, next block 0003:01, four data bytes.
  EXPECT_EQ(Bytes(b.buffer, 32, 10),
            (std::vector<uint8_t>{0, 3, 0, 0, 0, 1, 0xA0, 0xA1, 0xA2, 0xA3}));
  // Block 1 at 42: Extend 1, empty next block.
  EXPECT_EQ(Bytes(b.buffer, 42, 6), (std::vector<uint8_t>{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Slot 0 (length 10, position 32) at 8188; slot 1 (length 8, position 42) at 8184.
  EXPECT_EQ(Bytes(b.buffer, 8184, 8), (std::vector<uint8_t>{8, 0, 42, 0, 10, 0, 32, 0}));
  // Header: 2 items, 18 bytes used, next free 50, highest slot 1.
  EXPECT_EQ(b.buffer.ReadByte(23), 2);
  // 10 + 8 bytes. The two directory entries of 4 bytes each are not counted as used.
  EXPECT_EQ(b.buffer.ReadUInt16(24), 18);
  EXPECT_EQ(b.buffer.ReadUInt16(28), 50);
  EXPECT_EQ(b.buffer.ReadByte(30), 1);

  DataPage reread(&b.buffer);
  DataBlock again = reread.GetBlock(0);
  EXPECT_FALSE(again.Extend());
  EXPECT_EQ(again.NextBlock(), PageAddress(3, 1));
  // The data length is not stored in the block. It is the slot's length of 10 less the 6 bytes
  // before the data.
  EXPECT_EQ(again.Buffer().Count(), 4);
}

TEST(PageFormatTest, IndexNodeBytes) {
  WritableBuffer b;
  IndexPage page(&b.buffer, 9);
  int key_length = 0;
  BsonValue key(std::string("abc"));
  // The key takes a type byte, a length byte and three characters, 5 in all, returned through
  // key_length. The node adds 12 fixed bytes and, for each level, 10 bytes for a prev and a next
  // address.
  int length = IndexNode::GetNodeLength(2, key, key_length);
  EXPECT_EQ(key_length, 5);
  EXPECT_EQ(length, 12 + 20 + 5);
  // The leading 1 is the index slot stored in the node's first byte. It is not the node's place in
  // the page's directory, which is 0 here, as the later GetIndexNode(0) shows.
  IndexNode node = page.InsertIndexNode(1, 2, key, PageAddress(4, 2), length);
  node.SetNext(0, PageAddress(9, 7));
  std::vector<uint8_t> expected = {1,    2,                       // slot, levels
                                   4,    0,    0,    0,    2,     // data block 0004:02
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // next node
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // prev[0]
                                   9,    0,    0,    0,    7,     // next[0]
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // prev[1]
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // next[1]
                                   6,    3,    'a',  'b',  'c'};  // String key
  EXPECT_EQ(Bytes(b.buffer, 32, length), expected);
  IndexNode reread = page.GetIndexNode(0);
  EXPECT_EQ(reread.Key().AsString(), "abc");
  EXPECT_EQ(reread.Next(0), PageAddress(9, 7));
  EXPECT_EQ(reread.DataBlock(), PageAddress(4, 2));
}

TEST(PageFormatTest, CollectionPageBytes) {
  WritableBuffer b;
  CollectionPage page(&b.buffer, 2);
  // Entry 1 lies at 32 + 4 = 36, low byte first. Its four different bytes would reveal a wrong
  // order or a wrong entry.
  page.FreeDataPageList[1] = 0x11223344;
  CollectionIndex& index = page.InsertCollectionIndex("_id", "$._id", true);
  index.Head = PageAddress(5, 0);
  index.Tail = PageAddress(5, 1);
  index.FreeIndexPageList = 5;
  // Bytes 52-95 are never touched.
  for (int i = 52; i < 96; ++i)
    b.buffer.Write(static_cast<uint8_t>(0xEE), i);
  page.UpdateBuffer();
  EXPECT_EQ(Bytes(b.buffer, 32, 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11}));
  // The filler must survive UpdateBuffer, so the page writes its list heads before 52 and its
  // descriptors from 96 without clearing the gap.
  EXPECT_EQ(b.buffer.ReadByte(52), 0xEE);
  EXPECT_EQ(b.buffer.ReadByte(95), 0xEE);
  std::vector<uint8_t> descriptor = {1,                                       // count
                                     0,   0,                                  // slot, type
                                     '_', 'i', 'd', 0,                        // name
                                     '$', '.', '_', 'i', 'd', 0,              // expression
                                     1,                                       // unique
                                     5,   0,   0,   0,   0,   5, 0, 0, 0, 1,  // head, tail
                                     1,                                       // reserved
                                     5,   0,   0,   0};  // free index page list
  EXPECT_EQ(Bytes(b.buffer, 96, static_cast<int>(descriptor.size())), descriptor);
  // Three characters of name, five of expression and 20 fixed bytes give 28. The count byte in
  // front is shared by all descriptors and is not included.
  EXPECT_EQ(CollectionIndex::GetLength(index), 3 + 5 + 20);

  CollectionPage reread(&b.buffer);
  ASSERT_NE(reread.GetCollectionIndex("_id"), nullptr);
  EXPECT_EQ(reread.GetCollectionIndex("_id")->Tail, PageAddress(5, 1));
  EXPECT_EQ(reread.FreeDataPageList[1], 0x11223344u);
}

TEST(PageFormatTest, EmptiedCollectionPageWritesOnlyTheCommonHeader) {
  WritableBuffer b;
  CollectionPage page(&b.buffer, 2);
  page.InsertCollectionIndex("_id", "$._id", true);
  page.MarkAsEmtpy();
  page.UpdateBuffer();
  EXPECT_EQ(b.buffer.ReadByte(4), 0);
  // InsertCollectionIndex had changed only the page object, and an emptied page skips its
  // descriptors when saved, so all 8160 bytes after the header are still zero.
  EXPECT_TRUE(b.buffer.Slice(32, 8160).All(0));
}

TEST(PageFormatTest, IndexSlotsAreNotReusedBelowTheHighest) {
  WritableBuffer b;
  CollectionPage page(&b.buffer, 2);
  page.InsertCollectionIndex("a", "$.a", false);
  page.InsertCollectionIndex("b", "$.b", false);
  page.InsertCollectionIndex("c", "$.c", false);
  page.DeleteCollectionIndex("b");
  // The slots in use are 0 and 2 after the delete. The new index takes the highest plus one, 3,
  // and leaves slot 1 vacant.
  EXPECT_EQ(page.InsertCollectionIndex("d", "$.d", false).Slot, 3);
  std::vector<CollectionIndex*> slots = page.GetCollectionIndexesSlots();
  ASSERT_EQ(slots.size(), 4u);
  // Entries are placed by slot number, so a vacant slot appears as a null pointer that callers
  // must expect.
  EXPECT_EQ(slots[1], nullptr);
}

TEST(PageFormatTest, DescriptorSpaceLimit) {
  WritableBuffer b;
  CollectionPage page(&b.buffer, 2);
  // Descriptors of 20 + 31 + 49 = 100 bytes each; total counts the byte of the count.
  for (int i = 0; i < 80; ++i) {
    // Each name is 31 characters, which with the terminator fills the array exactly.
    char name[32];
    std::snprintf(name, sizeof(name), "i%030d", i);
    page.InsertCollectionIndex(name, "$." + std::string(47, 'x'), false);
  }
  // 80 x 100 + 1 = 8001; one more of 94 bytes reaches 8095 < 8096, one of 95 hits 8096.
  page.InsertCollectionIndex(std::string(30, 'y'), "$." + std::string(42, 'z'), false);
  try {
    // This descriptor needs 30 + 3 + 20 = 53 bytes, and 8095 + 53 passes the limit. The insert
    // before it stands outside the try, so if that one were refused, the test would fail.
    page.InsertCollectionIndex(std::string(30, 'w'), "$." + std::string(1, 'q'), false);
    FAIL() << "no room expected";
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_STREQ(e.what(), "This collection has no more space for new indexes");
  }
}

TEST(PageFormatTest, HeaderPageLayout) {
  PageBuffer buffer;
  std::unique_ptr<HeaderPage> header = HeaderPage::CreateNew(&buffer);
  // The collation is stored as two integers, culture at 80 and compare options at 84. Only the
  // options differ from zero because of this text.
  header->Pragmas.Set("COLLATION", BsonValue(std::string("/IgnoreCase")), false);
  header->UpdateBuffer();
  // The text fills bytes 32 to 58, so the version byte follows directly at 59.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Array() + 32), 27),
            "** This is a DovuRO file **");
  EXPECT_EQ(buffer.ReadByte(4), 1);
  EXPECT_EQ(buffer.ReadByte(59), 8);
  EXPECT_EQ(buffer.ReadUInt32(60), 0xFFFFFFFFu);  // no free page
  EXPECT_EQ(buffer.ReadUInt32(64), 0u);           // last page
  EXPECT_EQ(buffer.ReadInt32(76), 0);             // USER_VERSION
  EXPECT_EQ(buffer.ReadInt32(80), 127);           // invariant culture
  EXPECT_EQ(buffer.ReadInt32(84), 1);             // IgnoreCase
  EXPECT_EQ(buffer.ReadInt32(88), 60);            // TIMEOUT seconds
  EXPECT_EQ(buffer.ReadByte(96), 0);              // UTC_DATE
  EXPECT_EQ(buffer.ReadInt32(97), 1000);          // CHECKPOINT
  EXPECT_EQ(buffer.ReadInt64(101), INT64_MAX);    // LIMIT_SIZE
  EXPECT_TRUE(buffer.Slice(109, 82).All(0));
  EXPECT_TRUE(buffer.Slice(192, 8000).All(0));  // collection table untouched until it changes

  HeaderPage reread(&buffer);
  EXPECT_TRUE(reread.GetCollections().empty());
  // The insert reaches the buffer only through the UpdateBuffer below, which is why the next check
  // opens a third page on the same bytes.
  reread.InsertCollection("Users", 5);
  reread.UpdateBuffer();
  // {"Users": 5} at 192.
  std::vector<uint8_t> table = {16, 0, 0, 0, 0x10, 'U', 's', 'e', 'r', 's', 0, 5, 0, 0, 0, 0};
  // The table is a BSON document: 4 bytes of length, a type byte, the name with its terminator in
  // 6, a 4-byte integer and a closing zero, 16 in all.
  EXPECT_EQ(Bytes(buffer, 192, 16), table);
  HeaderPage third(&buffer);
  EXPECT_EQ(third.GetCollectionPageID("USERS"), 5u);  // names ignore case
  // The available space shrinks by the full serialised size of the table.
  EXPECT_EQ(third.GetAvailableCollectionSpace(), 7986 - 16);
}

TEST(PageFormatTest, HeaderPageRefusesForeignBytes) {
  PageBuffer buffer;
  std::unique_ptr<HeaderPage> header = HeaderPage::CreateNew(&buffer);
  header->UpdateBuffer();
  PageBuffer wrong_magic;
  buffer.CopyTo(wrong_magic);
  // Byte 40 lies inside the identifying text at 32 to 58. Each copy differs from a valid page in
  // one byte, so each of the two checks is tested alone.
  wrong_magic.Write(static_cast<uint8_t>('x'), 40);
  PageBuffer wrong_version;
  buffer.CopyTo(wrong_version);
  wrong_version.Write(static_cast<uint8_t>(7), 59);
  for (PageBuffer* page : {&wrong_magic, &wrong_version}) {
    try {
      HeaderPage reread(page);
      FAIL() << "accepted";
    } catch (const ZoltException& e) {
      EXPECT_EQ(e.ErrorCode(), 103);
    }
  }
}

TEST(PageFormatTest, ZeroLimitSizeReadsAsNoLimit) {
  PageBuffer buffer;
  HeaderPage::CreateNew(&buffer)->UpdateBuffer();
  // Written into the buffer after UpdateBuffer, which would otherwise overwrite it with the value
  // held by the page object.
  buffer.WriteInt64(0, 101);
  HeaderPage reread(&buffer);
  EXPECT_EQ(reread.Pragmas.LimitSize(), INT64_MAX);
}

TEST(SlotDirectoryTest, FirstInsertAndFreeBytes) {
  WritableBuffer b;
  DataPage page(&b.buffer, 1);
  EXPECT_EQ(page.FreeBytes(), 8160);
  uint8_t index = kNoIndex;
  // Passing kNoIndex lets the page choose the slot, and the choice comes back through the same
  // variable.
  BufferSlice segment = page.InternalInsert(100, index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(segment.Offset() - b.buffer.Offset(), 32);
  EXPECT_EQ(page.HighestIndex, 0);
  EXPECT_EQ(page.FooterSize(), 4);
  // 8192 less 32 of header, 4 of directory and 100 of data leaves 8056.
  EXPECT_EQ(page.FreeBytes(), 8156 - 100);
  page.Delete(0);
  // The deleted segment was the last one, so its space rejoins the free area instead of counting
  // as fragmented, and the directory shrinks to nothing, with 255 meaning no slot in use.
  EXPECT_EQ(page.NextFreePosition, 32);
  EXPECT_EQ(page.FragmentedBytes, 0);
  EXPECT_EQ(page.HighestIndex, 255);
}

TEST(SlotDirectoryTest, DeletedMiddleSlotIsReusedAndDefragKeepsAddresses) {
  WritableBuffer b;
  DataPage page(&b.buffer, 1);
  uint8_t i0 = kNoIndex, i1 = kNoIndex, i2 = kNoIndex;
  page.InternalInsert(3000, i0).Clear();
  BufferSlice middle = page.InternalInsert(2000, i1);
  BufferSlice last = page.InternalInsert(3000, i2);
  last[0] = 0x5A;
  page.Delete(i1);
  // Slot 2 still lies behind the gap, so the next free position can't move back and the 2000 bytes
  // count as fragmented.
  EXPECT_EQ(page.FragmentedBytes, 2000);
  // Needs more than the contiguous area (8160 - 6000 - 12 = 2148 - ... ), so it defragments.
  uint8_t reused = kNoIndex;
  // The segments end at 8032 and the directory takes 12 bytes, leaving 148 in one piece. With the
  // gap of 2000 that makes 2148, enough for 2100 once slot 2 has moved down.
  BufferSlice grown = page.InternalInsert(2100, reused);
  EXPECT_EQ(reused, 1);
  EXPECT_EQ(page.FragmentedBytes, 0);
  // Slot 2 is fetched again through Get, because the slice in last still points to where the
  // segment was before the move.
  EXPECT_EQ(page.Get(i2)[0], 0x5A);  // slot 2 moved down but kept its index
  EXPECT_EQ(page.Get(i2).Offset() - b.buffer.Offset(), 32 + 3000);
  (void)middle;
  (void)grown;
}

TEST(SlotDirectoryTest, UpdateGrowsKeepingTheSlotAndShrinksInPlace) {
  WritableBuffer b;
  DataPage page(&b.buffer, 1);
  uint8_t a = kNoIndex, c = kNoIndex;
  BufferSlice first = page.InternalInsert(10, a);
  page.InternalInsert(10, c);
  int position = first.Offset();
  BufferSlice shrunk = page.Update(a, 4);
  EXPECT_EQ(shrunk.Offset(), position);
  // Shrinking from 10 to 4 leaves 6 bytes unused in front of the second segment, which starts
  // where the first one used to end.
  EXPECT_EQ(page.FragmentedBytes, 6);
  BufferSlice grown = page.Update(a, 40);
  EXPECT_EQ(page.Get(a).Count(), 40);
  // The second segment directly behind it leaves no room to grow in place, so the data moves while
  // the slot number stays the same.
  EXPECT_NE(grown.Offset(), position);
  EXPECT_TRUE(grown.All(0));
}

TEST(SlotDirectoryTest, PageWith255SegmentsIsFull) {
  WritableBuffer b;
  DataPage page(&b.buffer, 1);
  for (int i = 0; i < 255; ++i) {
    uint8_t index = kNoIndex;
    page.InternalInsert(1, index);
    EXPECT_EQ(index, i);
  }
  // Most of the page is still empty: 32 of header, 255 of data and 1020 of directory make 1307
  // bytes. The limit is the slot number, because indexes end at 254 and 255 means no slot.
  // Reporting 0 keeps callers from choosing this page.
  EXPECT_EQ(page.FreeBytes(), 0);
  uint8_t index = kNoIndex;
  EXPECT_THROW(page.InternalInsert(1, index), ZoltException);
}

TEST(SlotDirectoryTest, FreeListClasses) {
  struct Case {
    int free_bytes;
    uint8_t data_slot;
  };
  // Each pair of neighbours tests one boundary, whose lower end belongs to the emptier class. The
  // limits are 90, 75, 60 and 30 percent of 8160: 7344 is still class 0 and 7343 is class 1.
  for (Case c : {Case{8160, 0}, Case{7344, 0}, Case{7343, 1}, Case{6120, 1}, Case{6119, 2},
                 Case{4896, 2}, Case{4895, 3}, Case{2448, 3}, Case{2447, 4}, Case{0, 4}}) {
    EXPECT_EQ(DataPage::FreeIndexSlot(c.free_bytes), c.data_slot) << c.free_bytes;
  }
  // Index pages have only one boundary here, at 1400 free bytes.
  EXPECT_EQ(IndexPage::FreeIndexSlot(1400), 0);
  EXPECT_EQ(IndexPage::FreeIndexSlot(1399), 1);
}

TEST(SlotDirectoryTest, ReadOnlyBufferRefusesChanges) {
  PageBuffer buffer;  // share counter 0: not writable
  DataPage page(&buffer, 1);
  uint8_t index = kNoIndex;
  try {
    // Building a page over this buffer is allowed. The writable check comes with the first change
    // to its segments.
    page.InternalInsert(10, index);
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 999);
    EXPECT_STREQ(e.what(), "page must be writable to support changes");
  }
}

TEST(PageAddressTest, TextForms) {
  EXPECT_EQ(PageAddress().ToString(), "(empty)");
  EXPECT_EQ(PageAddress(5, 3).ToString(), "0005:03");
  // Padding is a minimum width of four digits for the page and two for the slot, both decimal, so
  // longer numbers are not cut.
  EXPECT_EQ(PageAddress(123456, 10).ToString(), "123456:10");
}

}  // namespace
}  // namespace docdb
