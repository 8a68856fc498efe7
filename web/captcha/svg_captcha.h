#pragma once
// Draws captcha images as SVG text from a built-in stroke font: each character shifted, rotated
// and scaled at random over noise curves and dots. Codes come from the secure random source;
// the drawing's own randomness does not need to be secure. Safe for concurrent use.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/captcha/captcha_result.h"
#include "web/captcha/svg_captcha_options.h"

namespace web {

class SvgCaptcha {
 public:
  struct Point {
    int x;
    int y;
  };
  using Polyline = std::vector<Point>;
  using Glyph = std::vector<Polyline>;

  // The characters a generated code is drawn from.
  static constexpr std::string_view kCodeAlphabet = "ABCDGHKMNPQRSTWXY34568";

  // n characters, each uniform over the code alphabet; empty for n <= 0.
  static std::string CreateCode(int32_t n);
  // Absent options mean the defaults; an absent or empty preset means a new code of
  // CodeLength characters. Throws std::invalid_argument for an empty code or a character
  // outside the font.
  static CaptchaResult Generate(const std::optional<SvgCaptchaOptions>& options = std::nullopt,
                                const std::optional<std::string>& preset_code = std::nullopt);
  // The SVG document for the code; the same std::invalid_argument as Generate, and one when
  // there is noise to draw but no noise colour.
  static std::string BuildSvg(const std::string& code, const SvgCaptchaOptions& options);

  // The stroke font: polylines on a grid 10 wide and 14 high, y downward, for the letters A-Z
  // without I and O and the digits 2-9.
  static const std::map<char, Glyph>& Glyphs();
};

}  // namespace web
