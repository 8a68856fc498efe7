/*
 * Moves text between code points and an open descriptor. Writes gather in buffer_ until Flush
 * sends them; Read settles the encoding on its first call, then draws single bytes through
 * NextByte or pairs through NextUnit. Malformed text is replaced and reading goes on, while failed
 * system calls throw.
 */
#include "docdb/engine/text_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

constexpr size_t kBufferSize = 4096;
constexpr int32_t kReplacement = 0xFFFD;
// This is -2, distinct from kEnd (-1) and from every code point, so a pushed-back end of file can
// be told from nothing pushed back.
constexpr int32_t kNone = TextFileReader::kEnd - 1;

}  // namespace

void CheckEncoding(const std::string& name) {
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower != "utf-8" && lower != "utf8")
    throw ArgumentException("'" + name + "' is not a supported encoding name.", "name");
}

TextFileWriter::TextFileWriter(UniqueFd file, const std::string& name, const std::string& encoding)
    : file_(std::move(file)), name_(name) {
  CheckEncoding(encoding);
  // The mark is only buffered here, so a writer that never receives text still produces a
  // three-byte file when it is flushed or destroyed.
  buffer_ = "\xEF\xBB\xBF";
}

TextFileWriter::~TextFileWriter() {
  try {
    Flush();
  } catch (...) {
  }
}

void TextFileWriter::Write(std::string_view text) {
  buffer_.append(text);
  // A threshold, not a cap: a long text is appended whole and then flushed in one go.
  if (buffer_.size() >= kBufferSize)
    Flush();
}

void TextFileWriter::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    // The call may take fewer bytes than offered, so the loop resumes from done until the buffer
    // is out.
    ssize_t written = ::write(file_.Get(), buffer_.data() + done, buffer_.size() - done);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      // Emptied before throwing, so that the destructor's Flush finds nothing and does not repeat
      // the failed write.
      buffer_.clear();
      throw FileAccessException("Cannot write the file", name_, errno);
    }
    done += static_cast<size_t>(written);
  }
  buffer_.clear();
}

TextFileReader::TextFileReader(UniqueFd file, const std::string& name, const std::string& encoding)
    : file_(std::move(file)), name_(name) {
  CheckEncoding(encoding);
}

int32_t TextFileReader::NextByte() {
  if (position_ == length_) {
    ssize_t count;
    do {
      count = ::read(file_.Get(), buffer_, sizeof(buffer_));
    } while (count < 0 && errno == EINTR);
    if (count < 0)
      throw FileAccessException("Cannot read the file", name_, errno);
    length_ = static_cast<int>(count);
    position_ = 0;
    if (length_ == 0)
      return kEnd;
  }
  return buffer_[position_++];
}

void TextFileReader::DetectMark() {
  started_ = true;
  // Fill the start of the buffer with at least the three bytes a mark may take.
  while (length_ < 3) {
    ssize_t count = ::read(file_.Get(), buffer_ + length_, sizeof(buffer_) - length_);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      throw FileAccessException("Cannot read the file", name_, errno);
    if (count == 0)
      break;
    length_ += static_cast<int>(count);
  }
  // The length test keeps files shorter than a mark from matching on bytes that were never read.
  auto at = [&](int i, int byte) { return length_ > i && buffer_[i] == byte; };
  if (at(0, 0xFF) && at(1, 0xFE)) {
    encoding_ = Encoding::Utf16Le;
    position_ = 2;
  } else if (at(0, 0xFE) && at(1, 0xFF)) {
    encoding_ = Encoding::Utf16Be;
    position_ = 2;
  } else if (at(0, 0xEF) && at(1, 0xBB) && at(2, 0xBF)) {
    position_ = 3;
  }
}

int32_t TextFileReader::NextUnit() {
  int32_t a = NextByte();
  if (a == kEnd)
    return kEnd;
  int32_t b = NextByte();
  // An odd byte at the end of the file is half a unit and reads as one replacement character.
  if (b == kEnd)
    return kReplacement;
  return encoding_ == Encoding::Utf16Le ? (a | (b << 8)) : ((a << 8) | b);
}

int32_t TextFileReader::Read() {
  if (!started_)
    DetectMark();
  if (pushed_back_ != kNone)
    return std::exchange(pushed_back_, kNone);
  if (encoding_ != Encoding::Utf8) {
    int32_t unit = NextUnit();
    // kEnd is negative, so the end of the file also leaves here.
    if (unit < 0xD800 || unit > 0xDFFF)
      return unit;
    if (unit >= 0xDC00)
      return kReplacement;
    int32_t low = NextUnit();
    // Units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (low >= 0xDC00 && low <= 0xDFFF)
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    pushed_back_ = low;
    return kReplacement;
  }
  int32_t lead = NextByte();
  if (lead == kEnd || lead < 0x80)
    return lead;
  int extra;
  int32_t code;
  // The smallest code that needs this many bytes. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80, and is replaced.
  int32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    // NextByte has just advanced position_, even after a refill, so stepping back by one below
    // stays inside the buffer.
    int32_t next = NextByte();
    if (next == kEnd || (next & 0xC0) != 0x80) {
      // The byte that broke the sequence starts the next character.
      if (next != kEnd)
        --position_;
      return kReplacement;
    }
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC, six bits per continuation byte.
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return kReplacement;
  return code;
}

}  // namespace docdb
