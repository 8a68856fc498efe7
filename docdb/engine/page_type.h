#pragma once
#include <cstdint>
#include <string>

namespace docdb {

enum class PageType : uint8_t { Empty = 0, Header = 1, Collection = 2, Index = 3, Data = 4 };

// The member name ("Data", "Index", ...); other codes give their digits.
std::string PageTypeName(PageType type);

}  // namespace docdb
