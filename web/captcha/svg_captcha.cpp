/*
 * Builds a captcha in two stages: a code is taken from the caller or drawn from OpenSSL's random
 * source, then rendered as one SVG string. BuildSvg writes the background, the curves, the dots
 * and finally the characters, so the characters lie on top of the noise. One CaptchaRandom per
 * image supplies every drawing choice, and nothing is shared between calls except the constant
 * glyph table. The code is checked against that table before any drawing, because the stroke step
 * looks characters up without a test of its own.
 */
#include "web/captcha/svg_captcha.h"

#include "host/ruv_utilities.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <system_error>

namespace web {
namespace {

// The drawing's randomness: a fresh generator per image. Uniform(a, b) lies in [a, b) and needs
// no ordering of a and b, so odd option values cannot break a distribution's preconditions.
class CaptchaRandom {
 public:
  CaptchaRandom() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
  }
  double Uniform(double a, double b) {
    // The shift keeps the top 53 of 64 bits, as many as a double holds exactly, and the factor
    // 2^-53 scales them into [0, 1).
    double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return a + (b - a) * unit;
  }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  const std::string& Pick(const std::vector<std::string>& items) {
    // The list must not be empty, since size() - 1 would wrap around; BuildSvg checks the noise
    // colours before anything is picked.
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(engine_)];
  }
  std::mt19937_64& Engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

// Two decimals and a point, whatever the process locale.
void AppendFixed2(std::string& out, double value) {
  // The largest double has 309 digits before the point; with sign, point and two decimals that
  // makes 313 characters, so the buffer is large enough.
  char buffer[512];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc())
    throw std::range_error("A captcha coordinate cannot be written.");
  out.append(buffer, end);
}

// Colours come from the options; written into single-quoted attributes.
void AppendAttribute(std::string& out, const std::string& value) {
  out += host::RuvUtilities::ToHTMLFriendly(value);
}

// After this check the glyph lookup with at() cannot fail, and the division by the code's length
// in CharacterStrokes cannot be by zero.
void CheckCaptchaCode(const std::string& code) {
  if (code.empty())
    throw std::invalid_argument("The CAPTCHA code must not be empty.");
  const auto& glyphs = SvgCaptcha::Glyphs();
  for (char c : code) {
    if (glyphs.find(c) == glyphs.end())
      throw std::invalid_argument("The CAPTCHA code contains an unsupported character.");
  }
}

// Draws a cubic curve from the left edge to the right edge. Its ends stay within the middle 70
// percent of the height, while the control points may use the full height.
void AppendNoiseCurve(std::string& svg, const SvgCaptchaOptions& options, CaptchaRandom& random) {
  const double w = options.Width;
  const double h = options.Height;
  const std::string& colour = random.Pick(options.NoiseColors);
  double y0 = random.Uniform(0.15 * h, 0.85 * h);
  double y1 = random.Uniform(0.15 * h, 0.85 * h);
  double cx1 = random.Uniform(0.1 * w, 0.9 * w);
  double cx2 = random.Uniform(0.1 * w, 0.9 * w);
  double width = random.Uniform(1, 2.2);
  double cy1 = random.Uniform(0, h);
  double cy2 = random.Uniform(0, h);
  svg += "<path d='M0 ";
  AppendFixed2(svg, y0);
  svg += " C ";
  AppendFixed2(svg, cx1);
  svg += ' ';
  AppendFixed2(svg, cy1);
  svg += ", ";
  AppendFixed2(svg, cx2);
  svg += ' ';
  AppendFixed2(svg, cy2);
  svg += ", " + std::to_string(options.Width) + ' ';
  AppendFixed2(svg, y1);
  svg += "' fill='none' stroke='";
  AppendAttribute(svg, colour);
  svg += "' stroke-opacity='0.35' stroke-width='";
  AppendFixed2(svg, width);
  svg += "'/>";
}

void AppendNoiseDot(std::string& svg, const SvgCaptchaOptions& options, CaptchaRandom& random) {
  double x = random.Uniform(0, options.Width);
  double y = random.Uniform(0, options.Height);
  double r = random.Uniform(0.5, 1.4);
  const std::string& colour = random.Pick(options.NoiseColors);
  svg += "<circle cx='";
  AppendFixed2(svg, x);
  svg += "' cy='";
  AppendFixed2(svg, y);
  svg += "' r='";
  AppendFixed2(svg, r);
  svg += "' fill='";
  AppendAttribute(svg, colour);
  svg += "' fill-opacity='0.35'/>";
}

// One path piece per polyline of every character, each character placed in its own slot.
std::vector<std::string> CharacterStrokes(const std::string& code, const SvgCaptchaOptions& options,
                                          CaptchaRandom& random) {
  const double h = options.Height;
  // Width 160, padding 8 and five characters give slots of (160 - 16) / 5 = 28.8.
  const double slot = (options.Width - 2.0 * options.Padding) / static_cast<double>(code.size());
  double left = options.Padding;
  std::vector<std::string> pieces;
  for (char c : code) {
    double jx = 0, jy = 0, rot = 0;
    if (options.Distort) {
      jx = random.Uniform(-0.1 * slot, 0.1 * slot);
      jy = random.Uniform(-0.12 * h, 0.12 * h);
      rot = random.Uniform(-22, 22) * std::numbers::pi / 180;
    }
    // The size varies even when Distort is off; only shift and rotation depend on that option.
    int step = random.Between(-4, 4);
    // The second term caps the size so that a glyph 10 units wide fills at most 10/16 of its slot,
    // however large the font. With the default size 28 and step 4 the first term is 32 / 18 =
    // 1.78, just under the cap of 28.8 / 16 = 1.8.
    double scale = std::min((options.FontSize + step) / 18.0, slot / 16);
    double cx = left + slot / 2 + jx;
    double cy = h / 2 + jy;
    double cos_rot = std::cos(rot);
    double sin_rot = std::sin(rot);
    for (const SvgCaptcha::Polyline& line : SvgCaptcha::Glyphs().at(c)) {
      std::string piece;
      for (size_t k = 0; k < line.size(); ++k) {
        // Subtracting 5 and 7 moves the centre of the glyph grid to the origin, so scaling and
        // rotation turn the character about its middle. Each point also wobbles by up to a quarter
        // of a grid unit.
        double u = (line[k].x - 5 + random.Uniform(-0.25, 0.25)) * scale;
        double v = (line[k].y - 7 + random.Uniform(-0.25, 0.25)) * scale;
        piece += k == 0 ? 'M' : 'L';
        // Rotates the point and then moves it to the character's centre in the image.
        AppendFixed2(piece, u * cos_rot - v * sin_rot + cx);
        piece += ' ';
        AppendFixed2(piece, v * cos_rot + u * sin_rot + cy);
        piece += ' ';
      }
      pieces.push_back(std::move(piece));
    }
    // The spacing is not part of the slot width, so it pushes later characters to the right: with
    // the defaults each advance gains 1.2, and the fifth character starts 4.8 further on, still
    // less than the right padding of 8.
    left += slot + options.LetterSpacing / 5.0;
  }
  return pieces;
}

}  // namespace

std::string SvgCaptcha::CreateCode(int32_t n) {
  if (n <= 0)
    return {};
  // Bytes at or above the largest multiple of the alphabet's size are dropped, so that every
  // character is equally likely.
  const unsigned alphabet = static_cast<unsigned>(kCodeAlphabet.size());
  // The alphabet has 22 characters, so the limit is 256 - 14 = 242, and bytes 242 to 255 are
  // dropped.
  const unsigned limit = 256 - 256 % alphabet;
  std::string code;
  code.reserve(static_cast<size_t>(n));
  unsigned char bytes[64];
  // Dropped bytes can leave the code short, so whole batches are drawn until it is full; surplus
  // bytes are ignored.
  while (code.size() < static_cast<size_t>(n)) {
    if (RAND_bytes(bytes, sizeof bytes) != 1)
      throw std::runtime_error("The secure random source failed.");
    for (unsigned char b : bytes) {
      if (b < limit && code.size() < static_cast<size_t>(n))
        code += kCodeAlphabet[b % alphabet];
    }
  }
  return code;
}

CaptchaResult SvgCaptcha::Generate(const std::optional<SvgCaptchaOptions>& options,
                                   const std::optional<std::string>& preset_code) {
  const SvgCaptchaOptions settings = options.value_or(SvgCaptchaOptions());
  std::string code =
      preset_code && !preset_code->empty() ? *preset_code : CreateCode(settings.CodeLength);
  CheckCaptchaCode(code);
  CaptchaResult result;
  result.Svg = BuildSvg(code, settings);
  // The code is moved only after BuildSvg has read it.
  result.Code = std::move(code);
  result.CreatedAt = std::chrono::system_clock::now();
  return result;
}

std::string SvgCaptcha::BuildSvg(const std::string& code, const SvgCaptchaOptions& options) {
  CheckCaptchaCode(code);
  // Colours are required only if noise will really be drawn; zero or negative counts draw nothing,
  // and an empty list is then accepted.
  const bool curves = options.DrawCurves && options.NoiseCurveCount > 0;
  if (options.NoiseColors.empty() && (curves || options.NoiseDotCount > 0))
    throw std::invalid_argument("The CAPTCHA noise needs at least one colour.");
  CaptchaRandom random;
  const std::string w = std::to_string(options.Width);
  const std::string h = std::to_string(options.Height);
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "' height='" + h +
                    "' viewBox='0 0 " + w + " " + h + "' role='img' aria-label='captcha'>";
  svg += "<rect width='100%' height='100%' fill='";
  AppendAttribute(svg, options.BackgroundColor);
  svg += "'/>";
  if (options.UseGradient) {
    svg += "<defs>";
    // The id must match the url(#g) reference in the stroke below.
    svg += "<linearGradient id='g' x1='0%' y1='0%' x2='100%' y2='0%'>";
    svg += "<stop offset='0%' stop-color='#09f'/><stop offset='100%' stop-color='#0c6'/>";
    svg += "</linearGradient>";
    svg += "</defs>";
  }
  if (options.DrawCurves) {
    for (int32_t i = 0; i < options.NoiseCurveCount; ++i)
      AppendNoiseCurve(svg, options, random);
  }
  for (int32_t i = 0; i < options.NoiseDotCount; ++i)
    AppendNoiseDot(svg, options, random);

  // Each piece starts with its own M command, so the pieces can be put in any order without
  // changing the picture.
  std::vector<std::string> pieces = CharacterStrokes(code, options, random);
  // The strokes must not give away the order of the characters.
  std::shuffle(pieces.begin(), pieces.end(), random.Engine());
  // All characters share one path element, so no element boundary shows which strokes belong
  // together. With the gradient on, TextColor is not used.
  svg += "<path fill='none' stroke='";
  if (options.UseGradient)
    svg += "url(#g)";
  else
    AppendAttribute(svg, options.TextColor);
  svg += "' stroke-width='2' stroke-linecap='round' stroke-linejoin='round' d='";
  for (const std::string& piece : pieces)
    svg += piece;
  svg += "'/></svg>";
  return svg;
}

}  // namespace web
