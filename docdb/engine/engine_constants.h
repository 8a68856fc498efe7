#pragma once
// Sizes and byte offsets of the data file and log file formats. Every multi-byte integer in
// the files is little-endian; a page ID of kNoPage points nowhere.
#include <cstdint>

namespace docdb {

constexpr int kPageSize = 8192;
constexpr int kPageHeaderSize = 32;
constexpr int kPageAvailableBytes = kPageSize - kPageHeaderSize;  // 8160
constexpr int kSlotSize = 4;
constexpr uint8_t kFileVersion = 8;
constexpr uint32_t kNoPage = 0xFFFFFFFF;
constexpr uint8_t kNoSlot = 255;
constexpr uint8_t kNoIndex = 255;
constexpr int kMaxItemsPerPage = 255;

// Page header, bytes 0-31 of every page.
namespace page_header {
constexpr int kPageId = 0;             // 4, unsigned
constexpr int kPageType = 4;           // 1
constexpr int kPrevPageId = 5;         // 4
constexpr int kNextPageId = 9;         // 4
constexpr int kFreeListSlot = 13;      // 1
constexpr int kTransactionId = 14;     // 4
constexpr int kIsConfirmed = 18;       // 1
constexpr int kColId = 19;             // 4
constexpr int kItemsCount = 23;        // 1
constexpr int kUsedBytes = 24;         // 2
constexpr int kFragmentedBytes = 26;   // 2
constexpr int kNextFreePosition = 28;  // 2
constexpr int kHighestIndex = 30;      // 1
}  // namespace page_header

// Header page (page 0), after the common header.
namespace header_page {
constexpr int kMagic = 32;  // 27 bytes of UTF-8 text
constexpr int kMagicSize = 27;
constexpr int kFileVersion = 59;
constexpr int kFirstFreePageId = 60;
constexpr int kLastPageId = 64;
constexpr int kCreationTime = 68;
constexpr int kUserVersion = 76;
constexpr int kCollationLcid = 80;
constexpr int kCollationOptions = 84;
constexpr int kTimeout = 88;
constexpr int kUtcDate = 96;
constexpr int kCheckpoint = 97;
constexpr int kLimitSize = 101;
constexpr int kInvalidState = 191;
constexpr int kCollections = 192;
constexpr int kCollectionsSize = kPageSize - kCollections;  // 8000
}  // namespace header_page

constexpr char kHeaderMagic[] = "** This is a DovuRO file **";

}  // namespace docdb
