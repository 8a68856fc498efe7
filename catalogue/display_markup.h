#pragma once
// Text of a stored item as console markup: HTML-encoded first, so that no value can open a tag;
// then each line break (CR LF, a lone CR or a lone LF) becomes "<br>", the only markup made.
#include <string>

namespace catalogue {

std::string EncodedWithBreaks(const std::string& text);

}  // namespace catalogue
