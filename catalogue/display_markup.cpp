/*
 * Builds the display text in one pass over the encoded string, copying everything but line breaks.
 */
#include "catalogue/display_markup.h"

#include "host/ruv_utilities.h"

namespace catalogue {

std::string EncodedWithBreaks(const std::string& text) {
  const std::string encoded = host::RuvUtilities::ToHTMLFriendly(text);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    const char c = encoded[at];
    if (c == '\r' || c == '\n') {
      // Skipping the LF of a CR LF pair makes it one break, while LF CR gives two.
      if (c == '\r' && at + 1 < encoded.size() && encoded[at + 1] == '\n')
        ++at;
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace catalogue
