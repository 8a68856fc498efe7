// The thread pages of the web console: by label (of any message of the thread), subject keyword
// and date range, newest first.
#include <algorithm>
#include <map>
#include <unordered_set>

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

// What a page is ordered by: newest first, threads of one date by their id, so that every
// thread lands on exactly one page.
struct GmailPageKey {
  BsonValue date;
  BsonValue id;
};

BsonValue GmailField(const docdb::BsonDocument& row, const char* name) {
  const BsonValue* value = row.Find(name);
  return value != nullptr ? *value : BsonValue::Null;
}

bool GmailNewerFirst(const GmailPageKey& a, const GmailPageKey& b) {
  int by_date = a.date.CompareTo(b.date);
  return by_date != 0 ? by_date > 0 : a.id.CompareTo(b.id) > 0;
}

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
  std::unordered_set<std::string> seen;
  static const docdb::BsonExpressionPtr threads =
      BsonExpression::Create("{ ThreadId: $.ThreadId }");
  // Streamed: a large label's rows are many more than its threads.
  for (const docdb::BsonDocument& row :
       Messages()
           .Query()
           .Where(docdb::QueryAny::EQ("LabelIds", BsonValue(label_id)))
           .Select(threads)
           .ToEnumerable()) {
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
    int32_t skip = RowsBeforePage(page, RowsPerPage);
    docdb::query_detail::CheckOffset(skip);
    docdb::query_detail::CheckLimit(RowsPerPage);
    // Ordered here on the two keys alone: an ordered query would read every matching thread
    // whole to sort it, then read the page's rows a second time.
    std::vector<GmailPageKey> keys;
    static const docdb::BsonExpressionPtr page_keys =
        BsonExpression::Create("{ i: $._id, d: $.InternalDate }");
    for (const docdb::BsonDocument& row : query.Select(page_keys).ToEnumerable())
      keys.push_back({GmailField(row, "d"), GmailField(row, "i")});
    size_t first = static_cast<size_t>(skip);
    if (first >= keys.size() || RowsPerPage == 0)
      return {};
    size_t end = std::min(keys.size(), first + static_cast<size_t>(RowsPerPage));
    // Only the page's keys are put in order: those before it are merely set apart (a deep page
    // would otherwise sort every key before it). The keys are distinct, so the page's rows are
    // those of a whole sort.
    auto page_begin = keys.begin() + static_cast<std::ptrdiff_t>(first);
    std::nth_element(keys.begin(), page_begin, keys.end(), GmailNewerFirst);
    std::partial_sort(page_begin, keys.begin() + static_cast<std::ptrdiff_t>(end), keys.end(),
                      GmailNewerFirst);
    docdb::BsonArray ids;
    for (size_t i = first; i < end; ++i)
      ids.Add(keys[i].id);
    std::map<int32_t, BackupGmailThread> found;
    for (BackupGmailThread& row : Threads().Find(Query::In("_id", ids)))
      found.emplace(row.UID, std::move(row));
    std::vector<BackupGmailThread> rows;
    for (size_t i = first; i < end; ++i) {
      auto it = found.find(keys[i].id.AsInt32());
      if (it != found.end())
        rows.push_back(std::move(it->second));
    }
    return rows;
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
    // Filtered by the label alone, the matches are read from the thread id index's keys
    // without opening a document.
    bool label_only = !label_id.empty() && keyword.empty() &&
                      !TryGetTimestampMs(from_date, false) && !TryGetTimestampMs(to_date, true);
    int32_t count = 0;
    if (label_only) {
      for ([[maybe_unused]] const docdb::BsonDocument& key :
           query.Select(BsonExpression::Create("{ ThreadId: $.ThreadId }")).ToEnumerable())
        ++count;
    } else {
      count = query.Count();
    }
    return host::RuvUtilities::CalculateTotalPages(count, RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetThreadsPages: labelid = {}; keyword = {}; date range = {} - {};", label_id,
                  keyword, from_date, to_date);
    return 0;
  }
}

}  // namespace catalogue
