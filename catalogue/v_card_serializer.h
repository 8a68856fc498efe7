#pragma once
// Writes a card as vCard 2.1 text: LF line ends, none after "END:VCARD", REV the current UTC
// time. Values have "\", ";" and "," backslash-escaped (LANG keeps "," as its list separator), and
// a value holding a line break is written quoted-printable in UTF-8, so that no value can end a
// line or a card early.
#include <string>

#include "catalogue/v_card.h"

namespace catalogue {

class Serializer {
 public:
  // The card's text; a null card gives the empty text.
  static std::string Serialize(const vCard* card);
};

}  // namespace catalogue
