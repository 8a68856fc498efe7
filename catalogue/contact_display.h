#pragma once
// The card view of one stored contact: the resource names of its contact groups and the HTML
// table rows of its fields, every value from the contact HTML-encoded. Plain data.
#include <string>
#include <vector>

namespace catalogue {

struct ContactDisplay {
  std::vector<std::string> labels;
  std::string content;

  bool operator==(const ContactDisplay&) const = default;
};

}  // namespace catalogue
