/*
 * Moves date-times between the stored and the host type by shifting the tick count from one epoch
 * to the other and casting the kind by its number. The way to the host does no range check, while
 * the way back refuses what the stored type cannot hold.
 */
#include "catalogue/catalogue_time.h"

#include "docdb/document/platform_errors.h"

namespace catalogue {

// A renumbered kind on either side must stop the build, since the casts below would silently turn
// one kind into another.
static_assert(static_cast<int>(docdb::DateTimeKind::Unspecified) ==
                  static_cast<int>(host::DateTimeKind::Unspecified) &&
              static_cast<int>(docdb::DateTimeKind::Utc) ==
                  static_cast<int>(host::DateTimeKind::Utc) &&
              static_cast<int>(docdb::DateTimeKind::Local) ==
                  static_cast<int>(host::DateTimeKind::Local));

// Host readings count from 1970-01-01, stored ticks from 0001-01-01.
host::DateTime ToHostDateTime(const docdb::DateTime& value) {
  host::DateTime::Ticks since_1970(value.Ticks() - docdb::DateTime::kUnixEpochTicks);
  return host::DateTime{host::DateTime::Reading(since_1970),
                        static_cast<host::DateTimeKind>(value.Kind())};
}

docdb::DateTime ToStoredDateTime(const host::DateTime& value) {
  int64_t since_1970 = value.clock.time_since_epoch().count();
  // Checked before the shift, so the addition below cannot overflow; a reading of exactly
  // -kUnixEpochTicks becomes tick 0 and is accepted.
  if (since_1970 < -docdb::DateTime::kUnixEpochTicks ||
      since_1970 > docdb::DateTime::kMaxTicks - docdb::DateTime::kUnixEpochTicks)
    throw docdb::ArgumentOutOfRangeException("value");
  return docdb::DateTime(since_1970 + docdb::DateTime::kUnixEpochTicks,
                         static_cast<docdb::DateTimeKind>(value.kind));
}

}  // namespace catalogue
