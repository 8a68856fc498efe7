#pragma once
// Writes a connection string from typed options so that reading it back gives the same options,
// whatever the values hold (quotes, ";", "=", backslashes, blanks). A value is written in single
// quotes with every single quote inside preceded by a backslash, or in double quotes, or bare,
// whichever reads back exactly; a value none of them can carry (one that ends in a backslash
// and needs quotes) and an option that would not read back (a file name with blanks at its
// ends, a negative initial size) fail with ArgumentException naming the option.
#include <string>
#include <string_view>

#include "docdb/client/connection_string.h"

namespace docdb {

struct ConnectionStringBuilder {
  // The options of `options` (not its unknown keys): filename and connection always, the
  // others when they differ from their defaults.
  static std::string Build(const ConnectionString& options);
  // key=value; for one pair.
  static std::string Pair(std::string_view key, std::string_view value);
};

}  // namespace docdb
