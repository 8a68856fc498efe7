#include "catalogue/retention_policy.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "catalogue/catalogue_time.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

constexpr int32_t kKeepAll = -1;
constexpr int32_t kShortestFixedDays = 7;
constexpr double kTicksPerDay = static_cast<double>(docdb::DateTime::kTicksPerDay);

// Both times as they stand: no correction for a change of UTC offset between them.
double AgeInDays(const docdb::DateTime& time, const docdb::DateTime& now) {
  return static_cast<double>(now.Ticks() - time.Ticks()) / kTicksPerDay;
}

std::string Formatted(const char* format, int a, int b = 0, int c = 0) {
  char text[32];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

bool RetentionPolicy::IsValidSetting(int32_t setting) {
  return setting == kKeepAll || setting == 0 || setting >= kShortestFixedDays;
}

std::string RetentionPolicy::Describe(int32_t setting) {
  if (setting == kKeepAll)
    return "Keep all records (no cleanup)";
  if (setting < kShortestFixedDays)
    return "Smart tiered retention (7d -> 30d -> 1y -> 2y -> yearly)";
  return "Fixed retention (" + std::to_string(setting) + " days)";
}

std::set<int> RetentionPolicy::SelectIndexesToKeep(const std::vector<docdb::DateTime>& times,
                                                   int32_t setting, const docdb::DateTime& now) {
  std::set<int> kept;
  if (times.empty())
    return kept;
  std::vector<int> order(times.size());
  std::iota(order.begin(), order.end(), 0);
  if (setting == kKeepAll)
    return std::set<int>(order.begin(), order.end());
  std::sort(order.begin(), order.end(), [&](int a, int b) { return times[a] > times[b]; });
  kept.insert(order.front());
  if (setting >= kShortestFixedDays) {
    // Measured in days first, so that a large setting cannot overflow the ticks.
    int64_t cutoff = 0;
    if (now.Ticks() / docdb::DateTime::kTicksPerDay >= setting)
      cutoff = now.Ticks() - int64_t{setting} * docdb::DateTime::kTicksPerDay;
    for (int index : order) {
      if (times[index].Ticks() >= cutoff)
        kept.insert(index);
    }
    return kept;
  }
  std::set<std::string> seen;
  for (int index : order) {
    std::optional<std::string> key = GetTierBucketKey(times[index], now);
    if (!key || seen.insert(*key).second)
      kept.insert(index);
  }
  return kept;
}

std::optional<std::string> RetentionPolicy::GetTierBucketKey(const docdb::DateTime& time,
                                                             const docdb::DateTime& now) {
  double age = AgeInDays(time, now);
  if (age <= 7)
    return std::nullopt;
  if (age <= 30)
    return Formatted("D%04d%02d%02d", time.Year(), time.Month(), time.Day());
  if (age <= 365)
    return std::string("W").append(GetWeekBucket(time));
  if (age <= 730)
    return Formatted("M%04d%02d", time.Year(), time.Month());
  return Formatted("Y%04d", time.Year());
}

std::string RetentionPolicy::GetWeekBucket(const docdb::DateTime& time) {
  // The reading taken as UTC on both ways, so that the date comes back exactly as it stands
  // (no daylight-saving gap moves it) and every date of the range converts; whole seconds, as
  // the conversion to Unix seconds would otherwise round pre-1970 times up.
  static const date::time_zone& utc = *date::locate_zone("Etc/UTC");
  docdb::DateTime reading(time.Ticks() - time.Ticks() % docdb::DateTime::kTicksPerSecond,
                          docdb::DateTimeKind::Utc);
  int64_t seconds = host::RuvUtilities::ToUnixTimestamp(ToHostDateTime(reading), utc);
  int week = host::RuvUtilities::GetWeekOfYear(seconds, utc);
  return Formatted("%04d-%02d", time.Year(), week);
}

void RetentionPolicy::AssertDeletePlanDisjoint(const std::set<std::string>* keys_to_delete,
                                               const std::set<std::string>* reserved_keys,
                                               const std::string& scope) {
  if (keys_to_delete == nullptr || reserved_keys == nullptr)
    throw RetentionSafetyException("Delete plan is not verifiable in " + scope + ": null key set");
  constexpr size_t kMaxExamples = 5;
  std::vector<std::string> overlapping;
  for (const std::string& key : *keys_to_delete) {
    if (reserved_keys->count(key) == 0)
      continue;
    overlapping.push_back(key);
    if (overlapping.size() == kMaxExamples)
      break;
  }
  if (overlapping.empty())
    return;
  std::string examples;
  for (const std::string& key : overlapping)
    examples += (examples.empty() ? "" : ", ") + key;
  throw RetentionSafetyException("Delete plan overlaps reserved data in " + scope + ": " +
                                 std::to_string(overlapping.size()) +
                                 "+ overlapping key(s), e.g. " + examples);
}

}  // namespace catalogue
