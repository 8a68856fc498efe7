/*
 * Writes documents as delimited lines and reads such lines back as documents of strings. Output
 * pulls the source one document at a time and takes its columns from the first. Input checks the
 * options at once and leaves the rest to the coroutine ReadRows, which settles the column names
 * and then collects values from a ValueReader into a row until one of them ends its line. The
 * reader remembers between calls whether a delimiter came last, so one reader must serve both the
 * header line and the rows.
 */
#include "docdb/engine/sys_file_csv.h"

#include <vector>

#include "docdb/document/base64.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/engine/sys_file.h"

namespace docdb {
namespace {

// Adds the quotes without escaping the text, so callers must pass text that holds no quote, as
// Base64, ids and dates do.
void Quoted(std::string& out, const std::string& text) {
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

}  // namespace

char32_t DelimiterOf(const std::string& text) {
  if (text.empty())
    throw IndexOutOfRangeException();
  // Decodes one whole UTF-8 character, which may take several bytes; the rest of the option is
  // ignored, so ";|" means ";".
  size_t position = 0;
  return Utf8::Next(text, position);
}

SysFileCsv::SysFileCsv(std::shared_ptr<const FileFolder> folder)
    : SystemCollection("$file_csv"), folder_(std::move(folder)) {}

void SysFileCsv::WriteValue(const BsonValue& value, std::string& out) {
  switch (value.Type()) {
    case BsonType::Int32:
    case BsonType::Double:
    case BsonType::String:
    case BsonType::Boolean:
      JsonSerializer::Serialize(value, out, false);
      break;
    // Int64 and Decimal are written as bare digits here and do not go through the JSON serializer.
    case BsonType::Int64:
      out.append(std::to_string(value.AsInt64()));
      break;
    case BsonType::Decimal:
      out.append(value.AsDecimal().ToString());
      break;
    case BsonType::Binary: {
      auto bytes = value.AsBinaryView();
      Quoted(out, Base64::Encode(bytes.data(), bytes.size()));
      break;
    }
    case BsonType::ObjectId:
      Quoted(out, value.AsObjectId().ToString());
      break;
    case BsonType::Guid:
      Quoted(out, value.AsGuid().ToString());
      break;
    case BsonType::DateTime:
      Quoted(out, value.AsDateTime().ToUniversalTime().ToRoundTripString());
      break;
    default:  // MinValue, Null, Document, Array, MaxValue
      out.append("null");
      break;
  }
}

int SysFileCsv::Output(Generator<BsonDocument> source, const BsonValue& options) {
  std::string filename = SysFile::GetFileName(options);
  bool overwritten = GetOption(options, "overwritten", BsonValue(false))->AsBoolean();
  std::string encoding = GetOption(options, "encoding", BsonValue("utf-8"))->AsString();
  std::string delimiter_text = GetOption(options, "delimiter", BsonValue(","))->AsString();
  bool header = GetOption(options, "header", BsonValue(true))->AsBoolean();
  char32_t delimiter = DelimiterOf(delimiter_text);
  std::string separator;
  Utf8::Append(separator, delimiter);

  // The file is opened at the first document, so an empty source creates no file and returns 0.
  // Later lines start with their line break, which leaves none after the last: {a: 1, b: 2} and
  // {a: 3} give "a,b\n1,2" and then "\n3,null".
  int count = 0;
  std::unique_ptr<TextFileWriter> writer;
  std::vector<std::string> columns;
  std::string line;
  for (BsonDocument& document : source) {
    line.clear();
    if (count == 0) {
      writer = std::make_unique<TextFileWriter>(folder_->OpenWrite(filename, overwritten), filename,
                                                encoding);
      columns = document.Keys();
      if (header) {
        for (size_t i = 0; i < columns.size(); ++i) {
          if (i > 0)
            line.append(separator);
          line.append(columns[i]);
        }
        line.push_back('\n');
      }
    } else {
      line.push_back('\n');
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0)
        line.append(separator);
      // Only the first document's fields have a column: a field missing here becomes null, and an
      // additional one is not written.
      const BsonValue* field = document.Find(columns[i]);
      WriteValue(field ? *field : BsonValue::Null, line);
    }
    writer->Write(line);
    ++count;
  }
  if (writer)
    writer->Flush();
  return count;
}

std::optional<std::string> SysFileCsv::ValueReader::ReadString(bool& line_end) {
  int32_t c = reader_.Read();
  // Line breaks are skipped unless a delimiter came just before, which passes over blank lines and
  // the "\n" of a "\r\n" pair. In "a,\r\nb" the second call stops at "\r" and returns "" as the
  // end of the line; the third skips "\n" and returns "b".
  if (!after_delimiter_) {
    while (c == '\r' || c == '\n')
      c = reader_.Read();
  }
  after_delimiter_ = false;
  if (c == TextFileReader::kEnd) {
    line_end = true;
    return std::nullopt;
  }
  std::string value;
  if (c == '"') {
    for (;;) {
      c = reader_.Read();
      if (c == '"') {
        // The character after a quote decides: a second quote stands for one quote in the text, as
        // in "a""b", and anything else ends the value and is judged below as its terminator.
        c = reader_.Read();
        if (c == '"') {
          value.push_back('"');
          continue;
        }
        break;
      }
      if (c == TextFileReader::kEnd)
        break;
      Utf8::Append(value, static_cast<char32_t>(c));
    }
  } else {
    while (c != static_cast<int32_t>(delimiter_) && c != '\r' && c != '\n' &&
           c != TextFileReader::kEnd) {
      Utf8::Append(value, static_cast<char32_t>(c));
      c = reader_.Read();
    }
  }
  // A value cut off by the end of the input leaves line_end false; the next call then reports the
  // end.
  line_end = c == '\n' || c == '\r';
  after_delimiter_ = c == static_cast<int32_t>(delimiter_);
  return value;
}

Generator<BsonDocument> SysFileCsv::Input(const BsonValue& options) {
  // The checks of the options run at once; the file opens at the first read.
  SysFile::GetFileName(options);
  GetOption(options, "encoding", BsonValue("utf-8"));
  DelimiterOf(GetOption(options, "delimiter", BsonValue(","))->AsString());
  return ReadRows(options);
}

// Takes the options by value because the body runs after Input has returned, when the caller's
// object may be gone.
Generator<BsonDocument> SysFileCsv::ReadRows(BsonValue options) {
  std::string filename = SysFile::GetFileName(options);
  std::string encoding = GetOption(options, "encoding", BsonValue("utf-8"))->AsString();
  char32_t delimiter = DelimiterOf(GetOption(options, "delimiter", BsonValue(","))->AsString());
  std::vector<std::string> columns;
  bool given_header = false;
  if (options.IsDocument()) {
    const BsonValue* header = options.FindMember("header");
    // Only an array supplies the names, and the first line is then data. With any other header
    // value, or with plain text as the options, the names are read from the first line.
    if (header != nullptr && header->IsArray()) {
      given_header = true;
      for (const BsonValue& name : header->AsArray()) {
        if (!name.IsString())
          throw InvalidCastException("The 'header' names of $file must be String values");
        columns.push_back(name.AsString());
      }
    }
  }
  TextFileReader file(folder_->OpenRead(filename), filename, encoding);
  ValueReader reader(file, delimiter);
  bool line_end = false;
  if (!given_header) {
    while (std::optional<std::string> name = reader.ReadString(line_end)) {
      columns.push_back(std::move(*name));
      if (line_end)
        break;
    }
  }
  BsonDocument row;
  size_t index = 0;
  bool any = false;
  for (;;) {
    std::optional<std::string> value = reader.ReadString(line_end);
    // The last line may lack a line break; any tells such an unfinished row from a clean end,
    // where there is nothing to yield.
    if (!value) {
      if (any)
        co_yield row;
      co_return;
    }
    any = true;
    // Values beyond the known columns are dropped, and a short line leaves its last fields unset:
    // with columns a and b, "1,2,3" gives {a: "1", b: "2"} and "1" gives {a: "1"}.
    if (index < columns.size()) {
      row.Set(columns[index], BsonValue(std::move(*value)));
      ++index;
    }
    if (line_end) {
      co_yield row;
      row = BsonDocument();
      index = 0;
      any = false;
    }
  }
}

}  // namespace docdb
