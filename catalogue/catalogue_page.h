#pragma once
// Paged lists of the catalogue: pages count from 1 and hold a class's RowsPerPage rows.
#include <cstdint>
#include <vector>

#include "docdb/client/zolt_queryable.h"
#include "host/ruv_utilities.h"

namespace catalogue {

// One page of a paged list and the number of pages of the whole list.
template <class T>
struct CataloguePage {
  std::vector<T> Rows;
  int32_t TotalPages = 1;
};

// The rows before `page`: (page - 1) x rows. A page below 1 gives a negative count, which the
// query refuses; a page past every row that the count could hold skips all of them.
int32_t RowsBeforePage(int32_t page, int32_t rows);

// Counts the query's rows into out.TotalPages first, then takes the rows of `page` into out.Rows;
// a failure leaves what was reached (the default page, or the count without rows).
template <class T>
void FillPage(CataloguePage<T>& out, docdb::ZoltQueryable<T>& query, int32_t page, int32_t rows) {
  out.TotalPages = host::RuvUtilities::CalculateTotalPages(query.Count(), rows);
  out.Rows = query.Skip(RowsBeforePage(page, rows)).Limit(rows).ToList();
}

}  // namespace catalogue
