/*
 * Takes over the six finished texts by move and prints them in record form for ToString.
 */
#include "catalogue/task_display.h"

#include <utility>

namespace catalogue {

TaskDisplay::TaskDisplay(std::string title, std::string notes, std::string updated, std::string due,
                         std::string status, bool deleted)
    : title_(std::move(title)),
      notes_(std::move(notes)),
      updated_(std::move(updated)),
      due_(std::move(due)),
      status_(std::move(status)),
      deleted_(deleted) {}

// The texts go in as held, markup included, without quoting, so the result is for reading, not for
// parsing back.
std::string TaskDisplay::ToString() const {
  return "TaskDisplay { Title = " + title_ + ", Notes = " + notes_ + ", Updated = " + updated_ +
         ", Due = " + due_ + ", Status = " + status_ +
         ", Deleted = " + (deleted_ ? "True" : "False") + " }";
}

}  // namespace catalogue
