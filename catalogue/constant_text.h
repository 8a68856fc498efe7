#pragma once
// A text fixed when the program was written: a statement's collection, field or predicate text.
// It can only be made from a literal (the constructor runs at compile time), so no value from a
// request, a file or Google can become part of a command or an expression; values travel as
// parameters.
#include <string>
#include <string_view>

namespace catalogue {

class ConstantText {
 public:
  consteval ConstantText(const char* text) : text_(text) {}  // NOLINT: literals convert

  std::string_view View() const { return text_; }
  std::string Str() const { return text_; }
  bool Empty() const { return *text_ == '\0'; }

 private:
  const char* text_;
};

}  // namespace catalogue
