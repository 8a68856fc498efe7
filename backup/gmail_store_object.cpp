#include "backup/gmail_store_object.h"

#include "storage/Store/config_util.h"
#include "storage/Store/lz4_frame_stream.h"

namespace backup {

std::unique_ptr<storage::MemoryStream> GmailStoreObject(std::string_view json, bool compress) {
  const storage::Bytes header = storage::ConfigUtil::GetCustomFileHeader(
      storage::StoreFileKind::DataObject, static_cast<int64_t>(json.size()), compress);
  auto object = std::make_unique<storage::MemoryStream>();
  object->Write(reinterpret_cast<const char*>(header.data()), header.size());
  if (compress) {
    storage::Lz4FrameWriter encoder(*object);
    encoder.Write(json.data(), json.size());
    encoder.Close();
  } else {
    object->Write(json.data(), json.size());
  }
  object->Seek(0);
  return object;
}

}  // namespace backup
