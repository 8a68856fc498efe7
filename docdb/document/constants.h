#pragma once
// Always-on consistency checks: a failed check is the datafile-state error (code 999), which the
// engine treats as fatal. They run in every build.
#include <string>

namespace docdb {

struct Constants {
  // Throws ZoltException::InvalidDatafileState(message) when the condition is false.
  static void ENSURE(bool condition, const std::string& message = {}) {
    if (!condition)
      Fail(message);
  }
  static void ENSURE(bool condition, const char* message) {
    if (!condition)
      Fail(message);
  }
  // Checks only when if_test is true.
  static void ENSURE(bool if_test, bool condition, const std::string& message) {
    if (if_test && !condition)
      Fail(message);
  }

 private:
  [[noreturn]] static void Fail(const std::string& message);
};

}  // namespace docdb
