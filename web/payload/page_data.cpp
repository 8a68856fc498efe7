#include "web/payload/page_data.h"

namespace web {

std::string PageData::PageMsg() const {
  return "Page " + std::to_string(PageIndex) + " of " + std::to_string(PageCount);
}

// Zero is kept as it is: an empty list shows Page 0 of 0.
void PageData::Refresh() {
  if (PageIndex < 0)
    PageIndex = 1;
  if (PageCount < 0)
    PageCount = 1;
  if (PageCount == 1) {
    PageIndex = 1;
    FirstPage = Previous = Next = LastPage = false;
    return;
  }
  if (PageIndex > PageCount)
    PageIndex = PageCount;
  // PageIndex <= PageCount here, so p + 1 <= n is p < n, without the overflow at the top.
  FirstPage = PageIndex > 1;
  Previous = PageIndex > 1;
  Next = PageIndex < PageCount;
  LastPage = PageIndex < PageCount;
}

}  // namespace web
