#pragma once
// The engine clock's now as the catalogue's local date-time, so that records, retention ages and
// schedule windows follow virtual time in tests.
#include "catalogue/catalogue_time.h"
#include "catalogue/stored_values.h"

namespace jobs {

catalogue::DateTime EngineLocalNow();
// With the local zone's UTC offset at that instant.
catalogue::DateTimeOffset EngineLocalNowWithOffset();

}  // namespace jobs
