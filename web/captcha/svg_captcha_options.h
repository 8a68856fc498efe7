#pragma once
// How a captcha image is drawn: its size, the code length, the amount of noise and the colours.
// A default-constructed object holds the standard settings.
#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct SvgCaptchaOptions {
  int32_t Width = 160;
  int32_t Height = 60;
  int32_t CodeLength = 5;
  int32_t NoiseCurveCount = 3;
  int32_t NoiseDotCount = 80;
  int32_t FontSize = 28;      // 18 draws one glyph unit as one pixel
  int32_t LetterSpacing = 6;  // a fifth of it is added to every character's advance
  int32_t Padding = 8;        // margin left and right of the characters
  bool Distort = true;
  bool DrawCurves = true;
  bool UseGradient = false;
  std::string BackgroundColor = "#ffffff";
  std::string TextColor = "#222";
  std::vector<std::string> NoiseColors = {"#222", "#0b6", "#06c", "#c50", "#b0b"};
};

}  // namespace web
