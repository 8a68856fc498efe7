#pragma once
// The one-time code that claims a server's first set-up: 128 random bits written as letters and
// digits in groups of four, printed at start-up and kept in a 0600 file beside the settings
// until set-up finishes. Process-wide: Install makes a code current, Retire removes it and its
// file. Matching ignores case, blanks and hyphens and takes the same time for every guess.
#include <memory>
#include <string>
#include <string_view>

namespace host {

class SetupCode {
 public:
  // A new random code; std::runtime_error when the random generator gives no bytes.
  static SetupCode Generate();
  explicit SetupCode(std::string text) : text_(std::move(text)) {}

  // "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XX".
  const std::string& Text() const { return text_; }
  bool Matches(std::string_view typed) const;

  // The file beside the settings file that holds the code.
  static std::string FilePathBeside(const std::string& settings_path);
  // Replaces any older file with one that only the server's account may read; throws
  // std::runtime_error with the path on failure.
  void WriteFile(const std::string& path) const;

  // Makes `code` current, kept in `path`.
  static void Install(std::shared_ptr<const SetupCode> code, std::string path);
  // None once set-up is over (or before a code was installed).
  static std::shared_ptr<const SetupCode> Current();
  // Ends the current code and deletes its file.
  static void Retire();

 private:
  std::string text_;
};

}  // namespace host
