#pragma once
// The queries both snapshot logs share, over a collection of rows keyed by the run time (SID,
// stored as _id) with the number of the run's snapshot file. They throw; the log classes catch.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/date_time.h"
#include "docdb/document/query.h"
#include "host/ruv_utilities.h"

namespace catalogue::snapshot_log_rows {

// Newest first; only runs before `before` unless it is the minimum date-time.
template <class Row>
std::vector<Row> Before(const docdb::ZoltCollection<Row>& rows, const docdb::DateTime& before) {
  auto query = rows.Query();
  if (before != docdb::DateTime::MinValue()) {
    int64_t seconds = host::RuvUtilities::ToUnixTimestamp(ToHostDateTime(before));
    query.Where(docdb::Query::LT("_id", docdb::BsonValue(seconds)));
  }
  query.OrderByDescending("$._id");
  return query.ToList();
}

// The snapshot number of the newest run, 0 for an empty log.
template <class Row>
int32_t LastSnapshotId(const docdb::ZoltCollection<Row>& rows) {
  auto query = rows.Query();
  query.OrderByDescending("$._id").Limit(1);
  std::optional<Row> newest = query.FirstOrDefault();
  return newest ? newest->SnapshotId : 0;
}

// The number of rows whose run time is listed.
template <class Row>
int32_t DeleteRuns(docdb::ZoltCollection<Row>& rows, const std::vector<int32_t>& run_times) {
  docdb::BsonArray ids;
  for (int32_t id : run_times)
    ids.Add(docdb::BsonValue(id));
  return rows.DeleteMany(docdb::Query::In("_id", ids));
}

// "100,200,300": the run times of a failed delete, for its log line.
std::string JoinRunTimes(const std::vector<int32_t>& run_times);

}  // namespace catalogue::snapshot_log_rows
