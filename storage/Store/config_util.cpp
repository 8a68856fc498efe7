/*
 * Turns the store-file header and the sync-state record into fixed-size byte arrays and back, and
 * reads and writes the files made of the two. Fields sit at fixed offsets in a zero-filled buffer,
 * so bytes that no field covers stay 0. The public converters pass on to the Serialize and
 * Deserialize functions, the BytesTo ones after a null check. Reading checks the header's kind
 * before it decodes the record; writing builds both arrays first and hands them to
 * WriteFileAtomically, which puts the content in place through a temporary file. No state is kept
 * between calls.
 */
#include "storage/Store/config_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "storage/file_stream.h"
#include "storage/platform_errors.h"
#include "storage/provider_commons.h"

namespace storage {
namespace {

// Header layout: magic in bytes 0-3, flag at 4, kind at 5, length in 8-15, Ext in 16-33. Bytes 6-7
// and 34-39 belong to no field and are written as 0.
constexpr size_t kMagicOffset = 0, kMagicWidth = 4;
constexpr size_t kCompressedOffset = 4;
constexpr size_t kKindOffset = 5;
constexpr size_t kLengthOffset = 8;
constexpr size_t kExtOffset = 16, kExtWidth = 18;
// Record layout without gaps: number in bytes 0-7, RootDirID in 8-87, PageToken in 88-167,
// together the 168 of kRecordSize. Moving an offset makes existing files decode wrongly.
constexpr size_t kSyncOffset = 0;
constexpr size_t kRootOffset = 8, kTextWidth = 80;
constexpr size_t kTokenOffset = 88;
// The explicit length is needed because the text begins with a NUL; without it the string would be
// empty.
const std::string kMagic("\0KVX", 4);

// Shifts put the lowest byte first whatever the machine's byte order: 168 is stored as A8 followed
// by seven zero bytes.
void PutInt64(uint8_t* at, int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int64_t GetInt64(const uint8_t* at) {
  uint64_t bits = 0;
  // Each byte is widened to 64 bits before the shift, since shifting an int by 32 or more is
  // undefined.
  for (int i = 0; i < 8; ++i)
    bits |= static_cast<uint64_t>(at[i]) << (8 * i);
  return static_cast<int64_t>(bits);
}

}  // namespace

// The order matters: the content is synced and closed before the rename, so path does not come to
// name a half-written file. An exception from fill abandons the write and leaves path as it was.
void WriteFileAtomically(const std::string& path, const std::function<void(Stream&)>& fill) {
  std::string temporary = path + "." + NewGuidHex() + ".tmp";
  try {
    FileStream file(temporary, FileStream::Mode::CreateNew);
    fill(file);
    file.Sync();
    file.Close();
    MoveIntoPlace(temporary, path, "Cannot replace");
  } catch (...) {
    ::unlink(temporary.c_str());
    // The result of the unlink is ignored, so the caller gets the first error even when no
    // temporary was created.
    throw;
  }
}

Bytes ConfigUtil::GetCustomFileHeader(uint8_t kind, int64_t content_length, bool compressed) {
  StoreFileHeader header;
  header.FormatHeader = kMagic;
  header.IsCompressed = compressed ? 1 : 0;
  header.FileKind = kind;
  header.ContentLength = content_length;
  return StructToBytes(header);
}

Bytes ConfigUtil::StructToBytes(const StoreFileHeader& header) {
  return SerializeStoreFileHeader(header);
}
Bytes ConfigUtil::StructToBytes(const ConfigFileData& record) {
  return SerializeConfigFileData(record);
}

StoreFileHeader ConfigUtil::BytesToHeader(const Bytes* bytes) {
  if (bytes == nullptr)
    throw ArgumentNullError("bytes");
  return DeserializeStoreFileHeader(*bytes);
}

ConfigFileData ConfigUtil::BytesToConfigFileData(const Bytes* bytes) {
  if (bytes == nullptr)
    throw ArgumentNullError("bytes");
  return DeserializeConfigFileData(*bytes);
}

// Checks a lower bound only; a longer array passes and the decoders ignore its tail.
void ConfigUtil::EnsureLength(const Bytes& bytes, size_t minimum, const std::string& record_type) {
  if (bytes.size() < minimum) {
    throw ArgumentError("bytes", "Expected at least " + std::to_string(minimum) + " bytes for " +
                                     record_type + ".");
  }
}

// Writes just the text's own bytes, so the field must already be zeroed for the padding to be
// right. A text exactly as long as the field has no terminating NUL.
void ConfigUtil::WriteFixedAnsi(uint8_t* field, size_t width, const std::string& text,
                                const std::string& field_name) {
  if (text.empty())
    return;
  if (text.size() > width) {
    throw ArgumentError(
        field_name, field_name + " must contain at most " + std::to_string(width) + " characters.");
  }
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // NUL counts as a character here; everything at 128 and above is no ASCII.
    if (c >= 128)
      throw ArgumentError(field_name, field_name + " must contain ASCII characters.");
    field[i] = c;
  }
}

// The text ends at the first NUL inside width, or after length_without_nul bytes when there is
// none, so that value must not exceed the field. With 80 for both, a full 80-character token comes
// back whole. Bytes of 128 and above become '?'.
std::string ConfigUtil::ReadFixedAnsi(const uint8_t* field, size_t width,
                                      size_t length_without_nul) {
  size_t length = length_without_nul;
  for (size_t i = 0; i < width; ++i) {
    if (field[i] == 0) {
      length = i;
      break;
    }
  }
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += field[i] < 128 ? static_cast<char>(field[i]) : '?';
  return text;
}

Bytes ConfigUtil::SerializeStoreFileHeader(const StoreFileHeader& header) {
  Bytes bytes(kHeaderSize, 0);
  WriteFixedAnsi(bytes.data() + kMagicOffset, kMagicWidth, header.FormatHeader, "FormatHeader");
  bytes[kCompressedOffset] = header.IsCompressed;
  bytes[kKindOffset] = header.FileKind;
  PutInt64(bytes.data() + kLengthOffset, header.ContentLength);
  WriteFixedAnsi(bytes.data() + kExtOffset, kExtWidth, header.Ext, "Ext");
  return bytes;
}

StoreFileHeader ConfigUtil::DeserializeStoreFileHeader(const Bytes& bytes) {
  EnsureLength(bytes, kHeaderSize, "StoreFileHeader");
  StoreFileHeader header;
  header.FormatHeader.assign(bytes.begin() + kMagicOffset,
                             bytes.begin() + kMagicOffset + kMagicWidth);
  header.IsCompressed = bytes[kCompressedOffset];
  header.FileKind = bytes[kKindOffset];
  header.ContentLength = GetInt64(bytes.data() + kLengthOffset);
  // Ext and FormatHeader are copied at full width, unlike the record's texts: an Ext written as
  // "txt" comes back as 18 characters, 15 of them NUL.
  header.Ext.assign(bytes.begin() + kExtOffset, bytes.begin() + kExtOffset + kExtWidth);
  return header;
}

Bytes ConfigUtil::SerializeConfigFileData(const ConfigFileData& record) {
  Bytes bytes(kRecordSize, 0);
  PutInt64(bytes.data() + kSyncOffset, record.SyncNumber);
  WriteFixedAnsi(bytes.data() + kRootOffset, kTextWidth, record.RootDirID, "RootDirID");
  WriteFixedAnsi(bytes.data() + kTokenOffset, kTextWidth, record.PageToken, "PageToken");
  return bytes;
}

ConfigFileData ConfigUtil::DeserializeConfigFileData(const Bytes& bytes) {
  EnsureLength(bytes, kRecordSize, "ConfigFileData");
  ConfigFileData record;
  record.SyncNumber = GetInt64(bytes.data() + kSyncOffset);
  record.RootDirID = ReadFixedAnsi(bytes.data() + kRootOffset, kTextWidth, kTextWidth);
  record.PageToken = ReadFixedAnsi(bytes.data() + kTokenOffset, kTextWidth, kTextWidth);
  return record;
}

ConfigFileData ConfigUtil::ReadConfigFileAsync(const std::string& path, uint8_t kind) {
  ConfigFileData empty;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return empty;
  try {
    FileStream file(path, FileStream::Mode::OpenRead);
    Bytes header(kHeaderSize);
    ReadExactly(file, reinterpret_cast<char*>(header.data()), header.size());
    if (DeserializeStoreFileHeader(header).FileKind != kind)
      return empty;
    Bytes record(kRecordSize);
    ReadExactly(file, reinterpret_cast<char*>(record.data()), record.size());
    return DeserializeConfigFileData(record);
  } catch (const std::exception& error) {
    // Keeps the message but not the type: callers see a runtime_error whatever the cause was.
    throw std::runtime_error(std::string("Read config file: ") + error.what());
  }
}

void ConfigUtil::WriteConfigFileAsync(const std::string& path, uint8_t kind,
                                      const ConfigFileData& record) {
  // Returns before the record is serialized, so for another kind even an overlong text raises
  // nothing.
  if (kind != 11 && kind != 21 && kind != StoreFileKind::MailState &&
      kind != StoreFileKind::DriveState) {
    return;
  }
  // Both arrays exist before any file is opened, so an 81-character PageToken throws here and the
  // old state file stays untouched.
  Bytes body = SerializeConfigFileData(record);
  Bytes header = GetCustomFileHeader(kind, static_cast<int64_t>(kRecordSize), false);
  WriteFileAtomically(path, [&](Stream& out) {
    out.Write(reinterpret_cast<const char*>(header.data()), header.size());
    out.Write(reinterpret_cast<const char*>(body.data()), body.size());
  });
}

}  // namespace storage
