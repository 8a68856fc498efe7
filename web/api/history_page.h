#pragma once
// One page of a history list: the page data for a requested index and the catalogue's page
// count, and the rows as display items, all dated against a single reading of the clock.
#include <cstdint>
#include <memory>
#include <vector>

#include "host/date_time.h"
#include "web/api/history_catalogue.h"
#include "web/payload/page_data.h"

namespace web {

// The index is clamped to the pages there are.
inline std::shared_ptr<PageData> HistoryPage(int32_t index, int32_t count) {
  auto page = std::make_shared<PageData>();
  page->PageIndex = index;
  page->PageCount = count;
  page->Refresh();
  return page;
}

// `convert(row, now)` makes one item.
template <typename Item, typename Row, typename Convert>
std::vector<Item> HistoryItems(const std::vector<Row>& rows, Convert convert) {
  const host::DateTime now = HistoryCatalogue::Now();
  std::vector<Item> items;
  items.reserve(rows.size());
  for (const Row& row : rows)
    items.push_back(convert(row, now));
  return items;
}

}  // namespace web
