/*
 * Reads and writes store files, a header followed by a body that is plain, LZ4-compressed or, for
 * key files, encrypted text. Readers take the header first, turn away kinds below a minimum, and
 * then copy the body from where the header ended. Writers go through WriteFileAtomically, so a
 * failed write leaves the target as it was. The key file methods use the instance's secret, copied
 * at construction from a process-wide setting or given by the caller.
 */
#include "storage/Store/mirt_file_helper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/operation_canceled_exception.h"
#include "storage/Store/key_file_cipher.h"
#include "storage/Store/lz4_frame_stream.h"
#include "storage/file_stream.h"

namespace storage {
namespace {

constexpr size_t kTransfer = 256 << 10;
constexpr size_t kDecodedTransfer = 160 << 10;
constexpr size_t kKeyFileBuffer = 4096;

// Guards configured_secret. Instances hold a copy, so a changed setting reaches only those
// constructed by default afterwards.
std::mutex secret_mutex;
std::string configured_secret = MirtFileHelper::kDefaultSharedSecret;

void Validate(const std::string& secret) {
  if (secret.size() != 32 ||
      !std::all_of(secret.begin(), secret.end(), [](unsigned char c) { return std::isalnum(c); })) {
    throw std::invalid_argument("The key file secret must be 32 ASCII letters and digits.");
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The header, or none for a kind below the minimum.
std::optional<StoreFileHeader> ReadHeader(Stream& source, uint8_t minimum_kind) {
  Bytes bytes(ConfigUtil::kHeaderSize);
  ReadExactly(source, reinterpret_cast<char*>(bytes.data()), bytes.size());
  StoreFileHeader header = ConfigUtil::DeserializeStoreFileHeader(bytes);
  // The kind is a lower bound, not an exact match: with 10 a DataObject (30) passes, while key
  // files need 90 or more. The source has moved past the 40 header bytes in either case.
  if (header.FileKind < minimum_kind)
    return std::nullopt;
  return header;
}

// Expects the source at the first body byte. Only the flag value 1 means compressed. Closing the
// decoder also closes the source, whereas a plain copy leaves it open.
void CopyBody(Stream& source, const StoreFileHeader& header, Stream& destination,
              std::stop_token stop) {
  if (header.IsCompressed == 1) {
    Lz4FrameReader decoder(source);
    CopyStream(decoder, destination, kDecodedTransfer, stop);
    decoder.Close();
  } else {
    CopyStream(source, destination, kTransfer, stop);
  }
}

// Collects everything written to it in memory, so a body read this way must fit there as a whole.
class StringSink : public Stream {
 public:
  bool CanWrite() const override { return true; }
  void Write(const char* data, size_t size) override { text.append(data, size); }
  std::string text;
};

}  // namespace

MirtFileHelper::MirtFileHelper() : shared_secret_(ConfiguredSharedSecret()) {}

MirtFileHelper::MirtFileHelper(std::string shared_secret)
    : shared_secret_(std::move(shared_secret)) {
  Validate(shared_secret_);
}

void MirtFileHelper::ConfigureSharedSecret(const std::string& shared_secret) {
  std::string value = shared_secret.empty() ? kDefaultSharedSecret : shared_secret;
  // Checked before the lock is taken and the value stored, so a bad secret throws and the former
  // one stays in force. An empty argument restores the default.
  Validate(value);
  std::lock_guard lock(secret_mutex);
  configured_secret = value;
}

std::string MirtFileHelper::ConfiguredSharedSecret() {
  std::lock_guard lock(secret_mutex);
  return configured_secret;
}

std::optional<std::string> MirtFileHelper::MirtReadFileAsync(Stream* source, std::stop_token stop) {
  if (source == nullptr)
    return std::nullopt;
  auto header = ReadHeader(*source, 10);
  if (!header)
    return std::nullopt;
  StringSink sink;
  CopyBody(*source, *header, sink, stop);
  // The text is a member of a local object, which a plain return would copy, hence the move.
  return std::move(sink.text);
}

bool MirtFileHelper::MirtReadFileSteamAsync(Stream* source, Stream* destination,
                                            std::stop_token stop) {
  if (source == nullptr || destination == nullptr)
    return false;
  auto header = ReadHeader(*source, 10);
  if (!header)
    return false;
  CopyBody(*source, *header, *destination, stop);
  // The destination is flushed but left open for the caller.
  destination->Flush();
  return true;
}

// Returns the size of the whole file as stored, header included: 1000 bytes written uncompressed
// give 1040. The header records the size before compression. An empty path gives -1 and writes
// nothing.
int64_t MirtFileHelper::MirtWriteFileAsync(const std::string& path, const Bytes& bytes,
                                           bool compress, std::stop_token stop) {
  if (path.empty())
    return -1;
  Bytes header = ConfigUtil::GetCustomFileHeader(StoreFileKind::DataObject,
                                                 static_cast<int64_t>(bytes.size()), compress);
  int64_t length = 0;
  WriteFileAtomically(path, [&](Stream& out) {
    out.Write(reinterpret_cast<const char*>(header.data()), header.size());
    const char* data = reinterpret_cast<const char*>(bytes.data());
    if (compress) {
      Lz4FrameWriter encoder(out);
      for (size_t done = 0; done < bytes.size(); done += kTransfer) {
        // Looked at before each 256 KiB piece. The exception passes through WriteFileAtomically,
        // which removes the temporary, so path keeps its old content.
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        encoder.Write(data + done, std::min(kTransfer, bytes.size() - done));
      }
      // Must come before the length is taken, since it writes the end of the frame.
      encoder.Close();
    } else {
      out.Write(data, bytes.size());
    }
    out.Flush();
    // Taken inside the callback, while the stream is still open.
    length = out.Length();
  });
  return length;
}

bool MirtFileHelper::MirtWriteJwtContentAsync(const std::string& key_file_text,
                                              const std::string& output_path) {
  if (key_file_text.empty())
    return false;
  // Any failure, from a secret of the wrong length to a failed rename, becomes false, so the
  // caller does not learn the cause.
  try {
    std::string body = KeyFileCipher::EncryptString(key_file_text, shared_secret_);
    Bytes header = ConfigUtil::GetCustomFileHeader(StoreFileKind::ServiceAccountKey,
                                                   static_cast<int64_t>(body.size()), false);
    WriteFileAtomically(output_path, [&](Stream& out) {
      out.Write(reinterpret_cast<const char*>(header.data()), header.size());
      out.Write(body.data(), body.size());
    });
    return true;
  } catch (...) {
    return false;
  }
}

bool MirtFileHelper::MirtWriteJwtFileAsync(const std::string& input_path,
                                           const std::string& output_path) {
  if (!Exists(input_path))
    return false;
  try {
    FileStream in(input_path, FileStream::Mode::OpenRead);
    StringSink text;
    CopyStream(in, text, kKeyFileBuffer);
    // Removed here so that a file holding nothing but the byte order mark counts as empty and
    // gives false.
    if (text.text.starts_with("\xEF\xBB\xBF"))
      text.text.erase(0, 3);
    return MirtWriteJwtContentAsync(text.text, output_path);
  } catch (...) {
    return false;
  }
}

// Gives no value for a missing file or a lower kind, but throws when the body cannot be decrypted.
std::optional<std::string> MirtFileHelper::MirtReadJwtFileAsync(const std::string& path) {
  if (!Exists(path))
    return std::nullopt;
  FileStream file(path, FileStream::Mode::OpenRead);
  auto header = ReadHeader(file, StoreFileKind::ServiceAccountKey);
  if (!header)
    return std::nullopt;
  StringSink body;
  CopyStream(file, body, kKeyFileBuffer);
  // With the default secret there is no second one to try, so errors go straight to the caller.
  if (shared_secret_ == kDefaultSharedSecret)
    return KeyFileCipher::DecryptString(body.text, shared_secret_);
  // Files written before this installation had a secret of its own open with the old one.
  try {
    std::string text = KeyFileCipher::DecryptString(body.text, shared_secret_);
    // A wrong secret can pass the one-byte padding test by chance, about once in 256 times, so the
    // text must also parse as JSON before it is accepted.
    if (nlohmann::json::accept(text))
      return text;
  } catch (const std::exception&) {
  }
  // Reached when the first attempt threw or gave no JSON. Errors of this second attempt are the
  // ones the caller sees, and its text is returned without the JSON test.
  return KeyFileCipher::DecryptString(body.text, kDefaultSharedSecret);
}

}  // namespace storage
