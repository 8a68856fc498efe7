#pragma once
// The checks a name passes before it becomes a segment of a catalogue path, so that nothing a
// domain, user or shared-drive id holds can lead a path out of the catalogue root or split one
// domain's files into two trees. Failures are argument errors and happen before anything is
// created.
#include <string>
#include <string_view>

namespace catalogue {

class CataloguePaths {
 public:
  // The domain lower-cased; ArgumentException naming "domain" unless that is a DNS name
  // (labels of letters, digits and inner hyphens, 1 to 63 characters, 253 in all).
  static std::string CheckedDomain(std::string_view domain);
  // The id unchanged; ArgumentException naming `parameter` unless it matches [A-Za-z0-9_-]+.
  static std::string CheckedId(std::string_view id, const char* parameter);
  // The segments joined by the path separator.
  static std::string Join(std::initializer_list<std::string_view> segments);
  // Creates the folder and its parents when missing; a failure is an I/O error.
  static void CreateFolder(const std::string& path);
};

}  // namespace catalogue
