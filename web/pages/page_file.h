#pragma once
// What the page provider answers for a URL: the file's name, bytes, content type and date; and
// what a request may see of the user photos: the catalogue folder and its session's domains.
#include <chrono>
#include <string>
#include <vector>

namespace web {

struct PageFile {
  std::string name;
  std::string content;
  std::string mime_type;
  std::chrono::system_clock::time_point last_modified;
};

struct PhotoAccess {
  std::string index_db_path;         // the catalogue folder (IndexDBPath)
  std::vector<std::string> domains;  // held by the request's session; empty: no photo is served
};

}  // namespace web
