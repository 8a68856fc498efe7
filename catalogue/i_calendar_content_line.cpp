#include "catalogue/i_calendar_content_line.h"

namespace catalogue {
namespace {

constexpr std::size_t kIcalMaxLineOctets = 75;

bool IcalIsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void ICalendarContentLine::Append(std::string& out, std::string_view line) {
  std::string flat;
  flat.reserve(line.size());
  for (char c : line) {
    if (c != '\r' && c != '\n')
      flat += c;
  }
  std::size_t pos = 0;
  // The first physical line holds 75 octets; each continuation gives one to its leading space.
  std::size_t room = kIcalMaxLineOctets;
  while (flat.size() - pos > room) {
    std::size_t cut = pos + room;
    while (cut > pos && IcalIsUtf8Continuation(flat[cut]))
      --cut;
    if (cut == pos)  // not UTF-8 at all: cut where the octets run out
      cut = pos + room;
    out.append(flat, pos, cut - pos);
    out += "\r\n ";
    pos = cut;
    room = kIcalMaxLineOctets - 1;
  }
  out.append(flat, pos, std::string::npos);
  out += "\r\n";
}

std::string ICalendarContentLine::QuoteParameter(std::string_view value) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '^') {
      quoted += "^^";
    } else if (c == '"') {
      quoted += "^'";
    } else if (c == '\r' || c == '\n') {
      quoted += "^n";
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
        ++i;
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      continue;
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace catalogue
