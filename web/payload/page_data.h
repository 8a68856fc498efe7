#pragma once
// The paging block beside every paged list of the console: which page is shown, how many there
// are, the "Page 2 of 7" text and which navigation buttons to enable. Refresh normalises the
// numbers it is given and sets the four flags; writes alone do not.
#include <cstdint>
#include <string>

namespace web {

class PageData {
 public:
  int32_t Total = 0;
  int32_t PageCount = 1;
  int32_t PageIndex = 1;
  bool FirstPage = false;
  bool Previous = false;
  bool Next = false;
  bool LastPage = false;

  // "Page " + PageIndex + " of " + PageCount, computed on every read.
  std::string PageMsg() const;
  void Refresh();
};

}  // namespace web
