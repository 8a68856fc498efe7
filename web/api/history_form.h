#pragma once
// How the history operations read their form: a flag is set only by the exact value "1", a
// number is a decimal integer with blanks around it and a sign allowed (0 when absent or
// unreadable), and a page below 1 is page 1.
#include <cstdint>
#include <string_view>

#include "web/http/form_data.h"

namespace web {

class HistoryForm {
 public:
  static bool Flag(const FormData& form, std::string_view name);
  static int32_t Number(const FormData& form, std::string_view name);
  static int32_t Page(const FormData& form);
};

}  // namespace web
