#pragma once
// One line of the dashboard's recent events: a backup run as the console shows it. StatusLabel
// holds an HTML label.
#include "catalogue/stored_values.h"

namespace catalogue {

struct RecentEvent {
  DateTime EventAt;
  OptionalText TimeText;
  OptionalText Kind;
  OptionalText StatusLabel;
  OptionalText DurationText;
  OptionalText Detail;
};

}  // namespace catalogue
