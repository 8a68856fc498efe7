#pragma once
#include <cstdint>
#include <string>

namespace docdb {

// The file a page's content belongs to.
enum class FileOrigin : uint8_t { None = 0, Data = 1, Log = 2 };

std::string FileOriginName(FileOrigin origin);

}  // namespace docdb
