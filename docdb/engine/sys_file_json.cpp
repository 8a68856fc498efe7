/*
 * Streams documents to and from a file that holds one JSON array, keeping a single element in
 * memory at a time. Output frames each serialized document with the array's punctuation as it
 * arrives. Input checks the options and defers to the coroutine ReadArray, where ElementSplitter
 * finds the bounds of each element by counting brackets and tracking quotes, and JsonReader parses
 * the text cut out. The splitter does not judge the syntax; malformed elements are left to the
 * parser.
 */
#include "docdb/engine/sys_file_json.h"

#include "docdb/document/json_reader.h"
#include "docdb/document/json_writer.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/sys_file.h"
#include "docdb/engine/text_file.h"

namespace docdb {
namespace {

// The upper bound keeps the cast from cutting a character short: 0x10020 would become 0x0020, a
// space.
bool IsSpace(int32_t c) {
  return c >= 0 && c <= 0xFFFF && Tokenizer::IsWhiteSpace(static_cast<char16_t>(c));
}

// Cuts the text of one array element after another out of the file, so that only one element
// is held at a time; each text is then read by the JSON reader.
class ElementSplitter {
 public:
  explicit ElementSplitter(TextFileReader& reader) : reader_(reader) {}

  int32_t NextNonSpace() {
    int32_t c = Take();
    while (IsSpace(c))
      c = Take();
    return c;
  }

  // The text of the element starting with `first`; the character that ended it is kept for the
  // next read.
  std::string ReadElement(int32_t first) {
    std::string text;
    // Counts braces and square brackets together, without matching their kinds; quote holds the
    // character that opened the current string, or 0 outside one.
    int depth = 0;
    int32_t quote = 0;
    for (int32_t c = first; c != TextFileReader::kEnd; c = Take()) {
      // Inside a string brackets and commas are plain text, so the "}" in {"a": "}"} does not end
      // the element.
      if (quote != 0) {
        Utf8::Append(text, static_cast<char32_t>(c));
        // The character after a backslash is taken along unexamined, so an escaped quote does not
        // close the string.
        if (c == '\\') {
          int32_t escaped = Take();
          if (escaped == TextFileReader::kEnd)
            break;
          Utf8::Append(text, static_cast<char32_t>(escaped));
        } else if (c == quote) {
          quote = 0;
          if (depth == 0)
            return text;
        }
        continue;
      }
      // A bare value such as 12 has no closing character of its own. In "12]" the bracket ends it
      // and is held back, so that ReadArray still sees the end of the array.
      if (depth == 0 && !text.empty() && (c == ',' || c == ']' || IsSpace(c))) {
        held_ = c;
        return text;
      }
      Utf8::Append(text, static_cast<char32_t>(c));
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0)
          return text;
      }
    }
    return text;  // cut short by the end of the file: the JSON reader reports it
  }

  int64_t Position() const { return position_; }

 private:
  int32_t Take() {
    if (held_ != kNone)
      return std::exchange(held_, kNone);
    // Positions count UTF-16 units, two for a character above 0xFFFF. A held character was counted
    // when it was first read and is not counted again.
    int32_t c = reader_.Read();
    if (c != TextFileReader::kEnd)
      position_ += c > 0xFFFF ? 2 : 1;
    return c;
  }

  // Differs from kEnd, so an empty slot cannot be mistaken for the end of the file.
  static constexpr int32_t kNone = TextFileReader::kEnd - 1;
  TextFileReader& reader_;
  int32_t held_ = kNone;
  int64_t position_ = 0;
};

Token CharToken(int32_t c, int64_t position) {
  if (c == TextFileReader::kEnd)
    return Token(TokenType::Eof, "", position);
  std::string text;
  Utf8::Append(text, static_cast<char32_t>(c));
  return Token(TokenType::Unknown, text, position);
}

}  // namespace

SysFileJson::SysFileJson(std::shared_ptr<const FileFolder> folder)
    : SystemCollection("$file_json"), folder_(std::move(folder)) {}

int SysFileJson::Output(Generator<BsonDocument> source, const BsonValue& options) {
  std::string filename = SysFile::GetFileName(options);
  bool pretty = GetOption(options, "pretty", BsonValue(false))->AsBoolean();
  int indent = GetOption(options, "indent", BsonValue(4))->AsInt32();
  std::string encoding = GetOption(options, "encoding", BsonValue("utf-8"))->AsString();
  bool overwritten = GetOption(options, "overwritten", BsonValue(false))->AsBoolean();

  // The opening bracket is written with the first document and the closing one only if a writer
  // exists, so an empty source creates no file. Two documents give "[\n", the first, ",\n", the
  // second and "\n]".
  int count = 0;
  std::unique_ptr<TextFileWriter> writer;
  std::string text;
  for (BsonDocument& document : source) {
    text.clear();
    if (count == 0) {
      writer = std::make_unique<TextFileWriter>(folder_->OpenWrite(filename, overwritten), filename,
                                                encoding);
      text.append("[\n");
    } else {
      text.append(",\n");
    }
    JsonWriter json(text);
    json.Pretty = pretty;
    json.Indent = indent;
    json.Serialize(document);
    writer->Write(text);
    ++count;
  }
  if (writer) {
    writer->Write("\n]");
    writer->Flush();
  }
  return count;
}

Generator<BsonDocument> SysFileJson::Input(const BsonValue& options) {
  // The checks of the options run at once; the file opens at the first read.
  SysFile::GetFileName(options);
  GetOption(options, "encoding", BsonValue("utf-8"));
  return ReadArray(options);
}

// Owns a copy of the options, since the body first runs after Input has returned.
Generator<BsonDocument> SysFileJson::ReadArray(BsonValue options) {
  std::string filename = SysFile::GetFileName(options);
  std::string encoding = GetOption(options, "encoding", BsonValue("utf-8"))->AsString();
  TextFileReader file(folder_->OpenRead(filename), filename, encoding);
  ElementSplitter splitter(file);
  int32_t c = splitter.NextNonSpace();
  // A file that is empty or holds only white space yields no documents and raises no error.
  if (c == TextFileReader::kEnd)
    co_return;
  if (c != '[') {
    Token token = CharToken(c, splitter.Position());
    throw ZoltException::UnexpectedToken(&token);
  }
  for (;;) {
    c = splitter.NextNonSpace();
    if (c == ',')
      c = splitter.NextNonSpace();
    if (c == ']')
      co_return;
    // The input ended before the closing bracket. Documents yielded earlier have already reached
    // the consumer by then.
    if (c == TextFileReader::kEnd) {
      Token token = CharToken(c, splitter.Position());
      throw ZoltException::UnexpectedToken(&token);
    }
    JsonReader reader(splitter.ReadElement(c));
    BsonValue value = reader.Deserialize();
    if (!value.IsDocument())
      throw ZoltException(0, "Collection $file requires a JSON array of documents");
    co_yield value.AsDocument();
  }
}

}  // namespace docdb
