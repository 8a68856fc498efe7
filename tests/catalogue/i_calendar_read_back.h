#pragma once
// Two outside readers of an exported calendar: libical's count of the errors it marked in a
// parsed component, and the vobject script's JSON reading of a file (throws when it fails).
#include <libical/ical.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace catalogue::fixtures {

inline int LibicalErrors(icalcomponent* component) {
  int errors = icalcomponent_count_properties(component, ICAL_XLICERROR_PROPERTY);
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       child != nullptr; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    errors += LibicalErrors(child);
  }
  return errors;
}

inline std::string ICalendarReadBack(const std::filesystem::path& file) {
  const std::string command =
      "/usr/bin/python3 '" +
      (std::filesystem::path(RAROZURID_TEST_SOURCE_DIR) / "i_calendar_read_back.py").string() +
      "' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  if (pclose(pipe) != 0)
    throw std::runtime_error("the read-back failed: " + command);
  return out;
}

}  // namespace catalogue::fixtures
