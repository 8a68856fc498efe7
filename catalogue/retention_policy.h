#pragma once
// What the nightly clean-up keeps of a domain, from the domain's retention setting: -1 keeps
// everything, 7 or more keeps that many days, anything else keeps every record of the last 7
// days and then the newest record of each day, week, month and year bucket as records age.
// Stateless; all times are local date-times taken as they stand, and the caller passes now.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/retention_safety_exception.h"
#include "docdb/document/date_time.h"

namespace catalogue {

class RetentionPolicy {
 public:
  // -1, 0 and 7 or more: a fixed period is never shorter than a week.
  static bool IsValidSetting(int32_t setting);
  // For logs: "Keep all records (no cleanup)", the tiered text or "Fixed retention (N days)".
  static std::string Describe(int32_t setting);

  // The indexes into `times` of the records kept. The newest record is always kept; an empty
  // list keeps nothing.
  static std::set<int> SelectIndexesToKeep(const std::vector<docdb::DateTime>& times,
                                           int32_t setting, const docdb::DateTime& now);

  // "D"yyyyMMdd, "W" and the week bucket, "M"yyyyMM or "Y"yyyy by age (above 7, 30, 365 and 730
  // days, each bound belonging to the younger tier); none up to 7 days old.
  static std::optional<std::string> GetTierBucketKey(const docdb::DateTime& time,
                                                     const docdb::DateTime& now);
  // The calendar year, "-" and the two-digit Sunday-based week number (1 to 54) of the date.
  static std::string GetWeekBucket(const docdb::DateTime& time);

  // RetentionSafetyException unless the keys to delete provably share nothing with the reserved
  // keys; a missing set is never provable. Scope names the unit of work in the message.
  static void AssertDeletePlanDisjoint(const std::set<std::string>* keys_to_delete,
                                       const std::set<std::string>* reserved_keys,
                                       const std::string& scope);
};

}  // namespace catalogue
