#pragma once
// A page ID and its byte position in a file (the log file, for a transaction's written pages).
#include <cstdint>
#include <string>

#include "docdb/engine/engine_constants.h"

namespace docdb {

struct PagePosition {
  uint32_t PageID = kNoPage;
  int64_t Position = INT64_MAX;

  bool IsEmpty() const { return PageID == kNoPage && Position == INT64_MAX; }
  friend bool operator==(const PagePosition&, const PagePosition&) = default;
  // "----:----" when empty, else the page ID (or "----") ":" position.
  std::string ToString() const {
    if (IsEmpty())
      return "----:----";
    return (PageID == kNoPage ? std::string("----") : std::to_string(PageID)) + ":" +
           std::to_string(Position);
  }
};

}  // namespace docdb
