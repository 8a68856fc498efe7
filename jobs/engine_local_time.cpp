#include "jobs/engine_local_time.h"

#include <chrono>

#include "jobs/engine_clock.h"

namespace jobs {

catalogue::DateTime EngineLocalNow() {
  return EngineLocalNowWithOffset().clock;
}

catalogue::DateTimeOffset EngineLocalNowWithOffset() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  const int64_t utc =
      catalogue::DateTime::kUnixEpochTicks +
      std::chrono::duration_cast<Ticks>(EngineClock::Now().time_since_epoch()).count();
  const int64_t offset = catalogue::DateTime::LocalOffsetTicksAtUtc(utc);
  return catalogue::DateTimeOffset{
      catalogue::DateTime(utc + offset, docdb::DateTimeKind::Local),
      static_cast<int16_t>(offset / catalogue::DateTime::kTicksPerMinute)};
}

}  // namespace jobs
