#pragma once
// One drawn captcha: the characters shown, the SVG document and when it was made (UTC). An
// empty result holds empty texts and the moment it was made.
#include <chrono>
#include <string>

namespace web {

struct CaptchaResult {
  std::string Code;
  std::string Svg;
  std::chrono::system_clock::time_point CreatedAt = std::chrono::system_clock::now();
};

}  // namespace web
