#pragma once
// How the operations of the browsing and history areas read their (unwrapped) form: a text key
// that is absent or has no value is the empty text; a number is a decimal integer with blanks
// around it and a sign allowed, 0 when absent or unreadable; a page below 1 is page 1; a flag is
// set only by the exact value "1".
#include <cstdint>
#include <string>
#include <string_view>

#include "web/http/form_data.h"

namespace web {

class AreaForm {
 public:
  static std::string Text(const FormData& form, std::string_view name) { return form.Text(name); }
  static int32_t Number(const FormData& form, std::string_view name);
  static int32_t Page(const FormData& form);
  static bool Flag(const FormData& form, std::string_view name);
  // A user or shared-drive id names one folder under the domain's: not empty, no "/" or "\",
  // not "." or "..".
  static bool IsSingleFolderName(std::string_view uid);
};

}  // namespace web
