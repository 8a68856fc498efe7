/*
 * Turns a page address into text, such as "0012:03" for page 12, index 3.
 */
#include "docdb/document/page_address.h"

#include <cstdio>

namespace docdb {

std::string PageAddress::ToString() const {
  if (IsEmpty())
    return "(empty)";
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04u:%02u", PageID, static_cast<unsigned>(Index));
  return buf;
}

}  // namespace docdb
