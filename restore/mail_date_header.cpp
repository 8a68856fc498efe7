#include "restore/mail_date_header.h"

#include <gmime/gmime.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <vector>

#include "backup/gmime_objects.h"

namespace restore {
namespace {

using backup::GPtr;
using backup::InitMimeOnce;

// A header field with its folded continuation lines: [begin, end) of the message, end after
// the last line's line feed.
struct Field {
  size_t begin = 0;
  size_t end = 0;
};

struct HeaderBlock {
  std::vector<Field> date_fields;
  size_t end = 0;           // where the blank line (or the message) begins
  std::string line_ending;  // of the first line
};

bool IsDateField(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    name.remove_suffix(1);
  if (name.size() != 4)
    return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != "date"[i])
      return false;
  }
  return true;
}

HeaderBlock ScanHeaderBlock(std::string_view raw) {
  HeaderBlock block;
  block.end = raw.size();
  size_t first_newline = raw.find('\n');
  block.line_ending =
      first_newline != std::string_view::npos && first_newline > 0 && raw[first_newline - 1] == '\r'
          ? "\r\n"
          : (first_newline == std::string_view::npos ? "\r\n" : "\n");
  bool in_date = false;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t newline = raw.find('\n', pos);
    size_t next = newline == std::string_view::npos ? raw.size() : newline + 1;
    std::string_view line =
        raw.substr(pos, (newline == std::string_view::npos ? raw.size() : newline) - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty()) {
      block.end = pos;
      break;
    }
    bool continuation = line.front() == ' ' || line.front() == '\t';
    if (continuation && in_date) {
      block.date_fields.back().end = next;
    } else {
      in_date = !continuation && IsDateField(line);
      if (in_date)
        block.date_fields.push_back({pos, next});
    }
    pos = next;
  }
  return block;
}

// Whether GMime reads the message's Date header as a date. It reads the header block up to the
// last Date field only: the fields after it cannot change what GMime makes of the Date fields,
// and parsing them (references, content types) cost more than the date.
bool HasReadableDate(std::string_view raw, const HeaderBlock& block) {
  if (block.date_fields.empty())
    return false;
  std::string head(raw.substr(0, block.date_fields.back().end));
  if (head.back() != '\n')
    head += block.line_ending;
  head += block.line_ending;
  InitMimeOnce();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(head.data(), head.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message)
    return false;
  const char* value = g_mime_object_get_header(GMIME_OBJECT(message.get()), "Date");
  if (value == nullptr)
    return false;
  GDateTime* date = g_mime_utils_header_decode_date(value);
  if (date == nullptr)
    return false;
  g_date_time_unref(date);
  return true;
}

}  // namespace

std::string MailDateText(int64_t milliseconds) {
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  if (milliseconds < 0 && milliseconds % 1000 != 0)
    --seconds;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

std::optional<std::string> WithReadableDateHeader(std::string_view raw, int64_t internal_date_ms) {
  HeaderBlock block = ScanHeaderBlock(raw);
  if (HasReadableDate(raw, block))
    return std::nullopt;
  const std::string line = "Date: " + MailDateText(internal_date_ms) + block.line_ending;
  std::string out;
  out.reserve(raw.size() + line.size() + 2);
  if (block.date_fields.empty()) {
    out.append(raw.substr(0, block.end));
    if (block.end > 0 && raw[block.end - 1] != '\n')
      out += block.line_ending;
    out += line;
    out.append(raw.substr(block.end));
    return out;
  }
  size_t pos = 0;
  for (size_t i = 0; i < block.date_fields.size(); ++i) {
    const Field& field = block.date_fields[i];
    out.append(raw.substr(pos, field.begin - pos));
    if (i == 0) {
      out += line;
      // A last header line without its line feed ended the message.
      if (field.end == raw.size() && raw.back() != '\n')
        out.resize(out.size() - block.line_ending.size());
    }
    pos = field.end;
  }
  out.append(raw.substr(pos));
  return out;
}

}  // namespace restore
