#pragma once
// Hexadecimal texts of byte strings, for tests that compare against published vectors.
#include <string>
#include <string_view>

namespace web::test_util {

// Lower-case hexadecimal digits, two per byte.
std::string ToHex(std::string_view bytes);
// Blanks between digits are skipped; any other non-digit fails the test that called it.
std::string FromHex(std::string_view hex);

}  // namespace web::test_util
