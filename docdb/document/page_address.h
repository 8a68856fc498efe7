#pragma once
// Address of a data block or index node in the storage layer: page id and the item's index within
// the page; 5 bytes when stored (page id little-endian, then the index).
#include <cstdint>
#include <string>

namespace docdb {

struct PageAddress {
  static constexpr int kSize = 5;
  static constexpr uint32_t kEmptyPageId = 0xFFFFFFFF;
  static constexpr uint8_t kEmptyIndex = 255;

  uint32_t PageID = kEmptyPageId;
  uint8_t Index = kEmptyIndex;

  constexpr PageAddress() = default;
  constexpr PageAddress(uint32_t page_id, uint8_t index) : PageID(page_id), Index(index) {}
  static constexpr PageAddress Empty() { return PageAddress(); }

  constexpr bool IsEmpty() const { return PageID == kEmptyPageId && Index == kEmptyIndex; }
  friend constexpr bool operator==(const PageAddress&, const PageAddress&) = default;

  // "(empty)", or the page id zero-padded to 4 digits, ":", the index zero-padded to 2 digits.
  std::string ToString() const;
};

}  // namespace docdb
