/*
 * Parses URL-encoded text into fields and looks them up by name, with the percent codec both ways.
 * Parse splits the raw text and hands decoded pairs to Add, which groups them under a case-folded
 * name; the lookups go through Find, which folds its argument the same way. The field list keeps
 * order and original spelling, while the map holds indexes into it, so both must grow together.
 */
#include "web/http/form_data.h"

#include "docdb/document/utf8.h"

namespace web {
namespace {

// Folds only A to Z, independent of the locale; bytes of multi-byte UTF-8 characters pass
// unchanged.
char FoldFormNameChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string FoldedFormName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    c = FoldFormNameChar(c);
  return folded;
}

// Returns -1 for a character that is no hex digit, which PercentDecode tests before it uses the
// value.
int PercentHexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

FormData FormData::Parse(std::string_view text) {
  FormData form;
  if (!text.empty() && text.front() == '?')
    text.remove_prefix(1);
  while (!text.empty()) {
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or value
    // and does not act as a separator.
    size_t end = text.find('&');
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // "a&&b" and a trailing "&" carry nothing.
    if (piece.empty())
      continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      form.Add(std::string(), PercentDecode(piece));
    else
      form.Add(PercentDecode(piece.substr(0, eq)), PercentDecode(piece.substr(eq + 1)));
  }
  return form;
}

// The pointer refers into fields_, so a later Add that grows the vector can invalidate it.
const FormData::Field* FormData::Find(std::string_view name) const {
  auto place = places_.find(FoldedFormName(name));
  return place == places_.end() ? nullptr : &fields_[place->second];
}

bool FormData::Has(std::string_view name) const {
  return Find(name) != nullptr;
}

std::optional<std::string> FormData::Get(std::string_view name) const {
  const Field* field = Find(name);
  if (!field)
    return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < field->values.size(); ++i) {
    if (i > 0)
      joined += ',';
    joined += field->values[i];
  }
  return joined;
}

std::optional<std::string> FormData::Last(std::string_view name) const {
  const Field* field = Find(name);
  if (!field)
    return std::nullopt;
  // back() needs no check for emptiness, since Add creates each field with its first value.
  return field->values.back();
}

std::vector<std::string> FormData::Values(std::string_view name) const {
  const Field* field = Find(name);
  return field ? field->values : std::vector<std::string>();
}

void FormData::Add(std::string name, std::string value) {
  // The index is the place the new field is about to take. For "a=1&A=2" the second pair finds the
  // entry "a", so one field named "a" holds "1" and "2".
  auto [place, added] = places_.try_emplace(FoldedFormName(name), fields_.size());
  if (added)
    fields_.push_back(Field{std::move(name), {std::move(value)}});
  else
    fields_[place->second].values.push_back(std::move(value));
}

std::string PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%41" passes with i = 0 because 2 < 3, while "%4" is
    // copied as it stands.
    if (c == '%' && i + 2 < text.size() && PercentHexValue(text[i + 1]) >= 0 &&
        PercentHexValue(text[i + 2]) >= 0) {
      // For "%2F" this gives 2 * 16 + 15 = 47, the code of "/".
      bytes += static_cast<char>(PercentHexValue(text[i + 1]) * 16 + PercentHexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // Decoded as UTF-8: bytes that do not form it read as U+FFFD.
  return docdb::Utf8::ToLenient(bytes);
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A plain char may be negative, and its shifted value would then index outside kHex. Byte 0xC3
    // gives 12 and 3, written "%C3".
    unsigned char u = static_cast<unsigned char>(c);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace web
