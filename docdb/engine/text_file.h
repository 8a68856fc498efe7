#pragma once
// Text over an open file for $file, through a 4096-byte buffer. The writer encodes UTF-8 and
// starts with its byte-order mark; the reader decodes UTF-8, or UTF-16 when the file starts with
// a UTF-16 byte-order mark (a UTF-8 mark is skipped). The only encoding names known are
// "utf-8" and "utf8" (ArgumentException for any other). Each owns its file.
#include <cstdint>
#include <string>
#include <string_view>

#include "docdb/engine/file_folder.h"

namespace docdb {

// ArgumentException unless the name is an encoding the text files know.
void CheckEncoding(const std::string& name);

class TextFileWriter {
 public:
  TextFileWriter(UniqueFd file, const std::string& name, const std::string& encoding);
  // Writes what is buffered (errors ignored: the caller's own error is on its way).
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  void Write(std::string_view text);
  void Flush();

 private:
  UniqueFd file_;
  std::string name_;
  std::string buffer_;
};

class TextFileReader {
 public:
  static constexpr int32_t kEnd = -1;

  TextFileReader(UniqueFd file, const std::string& name, const std::string& encoding);
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // The next code point, or kEnd. Invalid bytes read as U+FFFD.
  int32_t Read();

 private:
  enum class Encoding { Utf8, Utf16Le, Utf16Be };
  int32_t NextByte();
  int32_t NextUnit();  // one UTF-16 code unit, or kEnd
  void DetectMark();

  UniqueFd file_;
  std::string name_;
  Encoding encoding_ = Encoding::Utf8;
  bool started_ = false;
  uint8_t buffer_[4096];
  int length_ = 0;
  int position_ = 0;
  int32_t pushed_back_ = kEnd - 1;  // none
};

}  // namespace docdb
