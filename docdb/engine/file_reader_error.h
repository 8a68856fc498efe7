#pragma once
// One reading error of the salvage reader: where it happened (page, position, file, page type,
// collection) and the error itself, kept so that the rebuild can store it as a report row.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "docdb/document/date_time.h"
#include "docdb/engine/file_origin.h"
#include "docdb/engine/page_type.h"

namespace docdb {

struct FileReaderError {
  DateTime Created;  // local time
  uint32_t PageID = 0;
  int64_t Position = 0;
  FileOrigin Origin = FileOrigin::None;
  docdb::PageType PageType = docdb::PageType::Empty;
  std::optional<std::string> Collection;
  std::string Message;
  std::exception_ptr Exception;
};

}  // namespace docdb
