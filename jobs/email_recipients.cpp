/*
 * Turns the comma-separated recipients setting into a list of plain addresses, or throws at the
 * first rule that fails, so a partly valid list is not returned. The text is split and trimmed,
 * the number of parts is checked, and then each part is parsed, compared with its own parsed form
 * and checked against the earlier ones. Parsing works on views into the caller's text; strings are
 * made for the result and the error texts. The SMTP check judges the settings alone and opens no
 * connection.
 */
#include "jobs/email_recipients.h"

#include <cctype>
#include <string_view>

#include "docdb/document/platform_errors.h"

namespace jobs {

bool IsBlankText(std::string_view text) {
  // Read as unsigned char because std::isspace is undefined for negative values, which bytes of
  // UTF-8 text can be where char is signed. Empty text counts as blank.
  for (unsigned char c : text)
    if (!std::isspace(c))
      return false;
  return true;
}

// The result is a view into the argument and must not outlive the text behind it.
std::string_view TrimText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

namespace {

constexpr const char* kNotAnAddress =
    "The specified string is not in the form required for an e-mail address.";

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// UTF-16 code units, as address lengths are counted: four-byte sequences count twice.
size_t TextLength(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. A two-byte é adds 1; a
    // four-byte emoji adds 1 here and 1 more below.
    if ((c & 0xC0) != 0x80)
      ++units;
    if (c >= 0xF0)
      ++units;
  }
  return units;
}

bool IsAtomChar(unsigned char c) {
  // Bytes from 0x80 up pass, which lets UTF-8 names through; spaces, commas, quotes and @ do not.
  return std::isalnum(c) || c >= 0x80 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Atoms joined by single dots.
bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.')
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '.') {
      // The index cannot fall below zero, as a leading dot was refused above.
      if (text[i - 1] == '.')
        return false;
    } else if (!IsAtomChar(c)) {
      return false;
    }
  }
  return true;
}

bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // A backslash takes the next character with it, so an escaped quote may stand inside while a
    // bare one ends the check.
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"' || text[i] == '\r' || text[i] == '\n')
      return false;
  }
  return true;
}

struct MailAddress {
  std::string_view local;
  std::string_view host;
};

// local@host, the local part a dot-atom or a quoted string, the host a dot-atom or a bracketed
// literal.
MailAddress ParseAddrSpec(std::string_view text) {
  // A control character, quoted or not, would break the SMTP command or header it lands in.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      throw docdb::FormatException(kNotAnAddress);
  // The last @ divides the parts, because a quoted local part may hold one itself.
  size_t at = text.rfind('@');
  if (at == std::string_view::npos)
    throw docdb::FormatException(kNotAnAddress);
  std::string_view local = text.substr(0, at);
  std::string_view host = text.substr(at + 1);
  // Empty brackets fail on the size check. What stands between them is checked for brackets and
  // backslashes, not for being a real network address.
  bool host_ok = IsDotAtom(host) ||
                 (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
                  host.substr(1, host.size() - 2).find_first_of("[]\\") == std::string_view::npos);
  if (!(IsDotAtom(local) || IsQuotedString(local)) || !host_ok)
    throw docdb::FormatException(kNotAnAddress);
  return {local, host};
}

// A bare address or "display name <address>".
MailAddress ParseMailAddress(std::string_view text) {
  if (!text.empty() && text.back() == '>') {
    size_t open = text.rfind('<');
    if (open == std::string_view::npos)
      throw docdb::FormatException(kNotAnAddress);
    // The length leaves out both angle brackets: in "Al <x>" the size is 6 and the opening bracket
    // is at 3, so 1 character remains. The closing bracket comes last, so the subtraction cannot
    // wrap.
    return ParseAddrSpec(text.substr(open + 1, text.size() - open - 2));
  }
  return ParseAddrSpec(text);
}

}  // namespace

std::vector<std::string> NormalizeRecipients(const std::optional<std::string>& recipients) {
  if (!recipients || IsBlankText(*recipients))
    throw docdb::FormatException("At least one recipient email address is required.");
  std::vector<std::string_view> parts;
  std::string_view rest = *recipients;
  for (;;) {
    size_t comma = rest.find(',');
    // With no comma left, the count is npos and the rest is taken whole. A trailing comma
    // therefore yields a last empty part, which is refused below.
    parts.push_back(TrimText(rest.substr(0, comma)));
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  bool has_empty = false;
  for (std::string_view part : parts)
    has_empty = has_empty || part.empty();
  if (parts.size() > 3 || has_empty)
    throw docdb::FormatException("Recipients must contain between one and three email addresses.");

  std::vector<std::string> addresses;
  for (std::string_view part : parts) {
    const std::string invalid = "Invalid recipient email address: " + std::string(part);
    if (TextLength(part) > 254)
      throw docdb::FormatException(invalid);
    MailAddress address = ParseMailAddress(part);
    std::string joined = std::string(address.local) + "@" + std::string(address.host);
    // The parser also accepts a display name with the address in angle brackets, but its joined
    // form then differs from the part, so this comparison refuses it. The host needs a dot, which
    // rules out localhost.
    if (!EqualsIgnoreCase(joined, part) || address.host.find('.') == std::string_view::npos)
      throw docdb::FormatException(invalid);
    // Case is ignored on both sides of the @, so two spellings that differ in case are duplicates.
    for (const std::string& earlier : addresses)
      if (EqualsIgnoreCase(earlier, joined))
        throw docdb::FormatException("Duplicate recipient email address: " + std::string(part));
    addresses.push_back(std::move(joined));
  }
  return addresses;
}

bool IsSmtpConfigured(const host::AppConfigs* settings) {
  if (settings == nullptr || !settings->SmtpHost || IsBlankText(*settings->SmtpHost))
    return false;
  if (settings->SmtpPort < 1 || settings->SmtpPort > 65535)
    return false;
  bool user = settings->SmtpUsername && !IsBlankText(*settings->SmtpUsername);
  bool password = settings->SmtpPassword && !IsBlankText(*settings->SmtpPassword);
  // Compares two flags, not the texts: both set or both blank passes, a user without a password
  // fails.
  return user == password;
}

}  // namespace jobs
