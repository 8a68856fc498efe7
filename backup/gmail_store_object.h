#pragma once
// A message's data object as storage keeps it: the store-file header (kind DataObject, the
// JSON's length, the compression flag), then the JSON, one LZ4 frame when compressing. Built in
// memory, so that it goes to storage without a scratch file; the stream stands at its start.
#include <memory>
#include <string_view>

#include "storage/memory_stream.h"

namespace backup {

std::unique_ptr<storage::MemoryStream> GmailStoreObject(std::string_view json, bool compress);

}  // namespace backup
