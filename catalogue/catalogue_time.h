#pragma once
// Stored date-times (docdb::DateTime: ticks since 0001-01-01 and a kind) as the host utilities
// take them (host::DateTime: a clock reading and a kind), and back. The reading and the kind are
// kept as they are; nothing is moved between zones.
#include "docdb/document/date_time.h"
#include "host/date_time.h"

namespace catalogue {

host::DateTime ToHostDateTime(const docdb::DateTime& value);
// ArgumentOutOfRangeException for a reading outside the years 1 to 9999.
docdb::DateTime ToStoredDateTime(const host::DateTime& value);

}  // namespace catalogue
