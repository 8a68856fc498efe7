// The thread pages of the web console: by label (of any message of the thread), subject keyword
// and date range, newest first.
#include <set>

#include "catalogue/catalogue_page.h"
#include "catalogue/catalogue_time.h"
#include "catalogue/db_user_gmail.h"
#include "catalogue/db_user_gmail_values.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

// Newest first; threads of one date by their id, so that every thread lands on exactly one page.
constexpr std::string_view kGmailThreadOrder = "[$.InternalDate, $._id]";

// The date of a "to" text without a time stands for the whole day.
constexpr int64_t kGmailRestOfDayTicks = 23 * docdb::DateTime::kTicksPerHour +
                                         59 * docdb::DateTime::kTicksPerMinute +
                                         59 * docdb::DateTime::kTicksPerSecond;

}  // namespace

bool DBUserGmail::HasTimePart(const std::string& text) {
  return text.find('T') != std::string::npos || text.find(':') != std::string::npos;
}

std::optional<int64_t> DBUserGmail::TryGetTimestampMs(const std::string& text, bool upper_bound) {
  if (text.empty())
    return std::nullopt;
  try {
    bool has_zone = false;
    std::optional<docdb::DateTime> parsed = docdb::InvariantDate::TryParse(text, has_zone);
    if (!parsed)
      return std::nullopt;
    docdb::DateTime bound = *parsed;
    if (upper_bound && !HasTimePart(text))
      bound = bound.AddTicks(kGmailRestOfDayTicks);
    return host::RuvUtilities::ToUnixTimestampMs(ToHostDateTime(bound));
  } catch (const std::exception&) {
    return std::nullopt;  // a date at the edge of the range: no bound
  }
}

std::vector<BsonValue> DBUserGmail::GetThreadIdsByLabel(const std::string& label_id) {
  std::vector<BsonValue> ids;
  std::set<std::string> seen;
  std::vector<docdb::BsonDocument> rows =
      Messages()
          .Query()
          .Where(docdb::QueryAny::EQ("LabelIds", BsonValue(label_id)))
          .Select(BsonExpression::Create("{ ThreadId: $.ThreadId }"))
          .ToList();
  for (const docdb::BsonDocument& row : rows) {
    const BsonValue* thread_id = row.Find("ThreadId");
    if (thread_id != nullptr && thread_id->IsString() && !thread_id->AsString().empty() &&
        seen.insert(thread_id->AsString()).second)
      ids.push_back(*thread_id);
  }
  return ids;
}

bool DBUserGmail::BuildThreadQuery(docdb::ZoltQueryable<BackupGmailThread>& query,
                                   const std::string& label_id, const std::string& from_date,
                                   const std::string& to_date, const std::string& keyword) {
  if (!label_id.empty()) {
    std::vector<BsonValue> thread_ids = GetThreadIdsByLabel(label_id);
    if (thread_ids.empty())
      return false;
    query.Where(Query::In("ThreadId", docdb::BsonArray(std::move(thread_ids))));
  }
  if (!keyword.empty())
    query.Where(Query::Contains("Subject", keyword));
  std::optional<int64_t> from = TryGetTimestampMs(from_date, false);
  std::optional<int64_t> to = TryGetTimestampMs(to_date, true);
  if (from && to) {
    query.Where(Query::And(Query::GTE("InternalDate", BsonValue(*from)),
                           Query::LTE("InternalDate", BsonValue(*to))));
  } else if (from) {
    query.Where(Query::GTE("InternalDate", BsonValue(*from)));
  } else if (to) {
    query.Where(Query::LTE("InternalDate", BsonValue(*to)));
  }
  return true;
}

std::vector<BackupGmailThread> DBUserGmail::GetThreads(const std::string& label_id,
                                                       const std::string& from_date,
                                                       const std::string& to_date,
                                                       const std::string& keyword, int32_t page) {
  try {
    docdb::ZoltQueryable<BackupGmailThread> query = Threads().Query();
    if (!BuildThreadQuery(query, label_id, from_date, to_date, keyword))
      return {};
    return query.OrderByDescending(kGmailThreadOrder)
        .Skip(RowsBeforePage(page, RowsPerPage))
        .Limit(RowsPerPage)
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetThreads: labelid = {}; keyword = {}; date range = {} - {};", label_id,
                  keyword, from_date, to_date);
    return {};
  }
}

int32_t DBUserGmail::GetThreadsPages(const std::string& label_id, const std::string& from_date,
                                     const std::string& to_date, const std::string& keyword) {
  try {
    docdb::ZoltQueryable<BackupGmailThread> query = Threads().Query();
    if (!BuildThreadQuery(query, label_id, from_date, to_date, keyword))
      return 0;
    return host::RuvUtilities::CalculateTotalPages(query.Count(), RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetThreadsPages: labelid = {}; keyword = {}; date range = {} - {};", label_id,
                  keyword, from_date, to_date);
    return 0;
  }
}

}  // namespace catalogue
