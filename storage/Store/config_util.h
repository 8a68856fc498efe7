#pragma once
// The 40-byte store-file header and the 168-byte sync-state record, the one definition of
// their layout (little-endian numbers, NUL-padded ASCII texts), and the sync-state files
// (header + record, 208 bytes). Stateless; thread-safe. Sync-state files are replaced by a
// rename, so a reader sees the old or the new state, never a torn one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace storage {

using Bytes = std::vector<uint8_t>;

namespace StoreFileKind {
inline constexpr uint8_t DataObject = 30;
inline constexpr uint8_t MailState = 31;
inline constexpr uint8_t DriveObject = 40;
inline constexpr uint8_t DriveState = 41;
inline constexpr uint8_t ServiceAccountKey = 90;
}  // namespace StoreFileKind

struct StoreFileHeader {
  std::string FormatHeader;  // 4 characters
  std::string Ext;           // 18 characters
  int64_t ContentLength = 0;
  uint8_t IsCompressed = 0;
  uint8_t FileKind = 0;
};

struct ConfigFileData {
  std::string RootDirID;
  std::string PageToken;
  int64_t SyncNumber = 0;
};

class ConfigUtil {
 public:
  static constexpr size_t kHeaderSize = 40;
  static constexpr size_t kRecordSize = 168;

  static Bytes GetCustomFileHeader(uint8_t kind, int64_t content_length, bool compressed);
  static Bytes StructToBytes(const StoreFileHeader& header);
  static Bytes StructToBytes(const ConfigFileData& record);
  // No array: ArgumentNullError "bytes"; too short: ArgumentError.
  static StoreFileHeader BytesToHeader(const Bytes* bytes);
  static ConfigFileData BytesToConfigFileData(const Bytes* bytes);
  static Bytes SerializeStoreFileHeader(const StoreFileHeader& header);
  static StoreFileHeader DeserializeStoreFileHeader(const Bytes& bytes);
  static Bytes SerializeConfigFileData(const ConfigFileData& record);
  static ConfigFileData DeserializeConfigFileData(const Bytes& bytes);
  static void EnsureLength(const Bytes& bytes, size_t minimum, const std::string& record_type);
  // Too long or not ASCII: ArgumentError naming the field.
  static void WriteFixedAnsi(uint8_t* field, size_t width, const std::string& text,
                             const std::string& field_name);
  static std::string ReadFixedAnsi(const uint8_t* field, size_t width, size_t length_without_nul);

  // Empty record for a missing file or another kind; "Read config file: ..." errors otherwise.
  static ConfigFileData ReadConfigFileAsync(const std::string& path, uint8_t kind);
  // Kinds other than 11, 21, 31 and 41 write nothing.
  static void WriteConfigFileAsync(const std::string& path, uint8_t kind,
                                   const ConfigFileData& record);
};

// Writes bytes to path by way of a temporary file beside it, flushed and renamed over it.
void WriteFileAtomically(const std::string& path, const std::function<void(class Stream&)>& fill);

}  // namespace storage
