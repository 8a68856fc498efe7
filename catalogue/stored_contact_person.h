#pragma once
// Reads the People API person kept in a stored contact's Data. Null entries of the person's lists
// are dropped (the lists hold present entries only); the lists whose first entry was null are
// named, since a field taken from "the first entry" is then left out. Throws records::JsonError
// for text that is not a person object.
#include <string>
#include <string_view>
#include <unordered_set>

#include "records/contact_person.h"

namespace catalogue {

struct StoredContactPerson {
  records::ContactPerson person;
  std::unordered_set<std::string> null_first;  // JSON names in lower case ("names")

  static StoredContactPerson Read(std::string_view data);
  bool FirstIsNull(const std::string& list) const { return null_first.contains(list); }
};

}  // namespace catalogue
