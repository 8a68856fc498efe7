/*
 * Checks the CAPTCHA generator by taking its SVG text apart with searches and regular expressions.
 * The drawing is random, so the tests compare fixed prefixes, element counts and value ranges
 * instead of whole images. The characters are expected in the last path element, and the helpers
 * recover their strokes from it and compare the number with the font's polylines. Further tests
 * cover refused input, the spread of generated codes, the font table and number formatting under
 * locales with a decimal comma.
 */
#include "web/captcha/svg_captcha.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <locale>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/captcha/captcha_image.h"

namespace web {
namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t CaptchaCount(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// The attribute's value in the last element that starts with `element`.
std::string CaptchaLastAttribute(const std::string& svg, const std::string& element,
                                 const std::string& name) {
  // A missing element leaves npos here, and the searches that start from it find nothing either.
  // The end of the element is kept so that an attribute of a later element is not mistaken for
  // this one.
  size_t start = svg.rfind(element);
  size_t end = svg.find("/>", start);
  size_t at = svg.find(" " + name + "='", start);
  if (start == std::string::npos || at == std::string::npos || at > end)
    return "<absent>";
  // The 3 covers the leading space, the equals sign and the quote. Searching with that space keeps
  // "d" from matching inside "id='".
  at += name.size() + 3;
  return svg.substr(at, svg.find('\'', at) - at);
}

struct CaptchaStrokePoint {
  char command;
  double x, y;
};
using CaptchaStroke = std::vector<CaptchaStrokePoint>;

// The character strokes of the final path: one polyline per "M".
std::vector<CaptchaStroke> CaptchaStrokes(const std::string& svg) {
  std::string d = CaptchaLastAttribute(svg, "<path ", "d");
  // Each point must have two decimals in both coordinates and a space after it; anything else
  // stays unmatched and shows up as a gap.
  static const std::regex point("([ML])(-?[0-9]+\\.[0-9]{2}) (-?[0-9]+\\.[0-9]{2}) ");
  std::vector<CaptchaStroke> strokes;
  // Matches must join without gaps and reach the end of the attribute, because the iterator would
  // otherwise skip over text it cannot match. An absent path fails as well: nothing matches
  // "<absent>", so 0 is compared with its 8 characters.
  size_t covered = 0;
  for (auto it = std::sregex_iterator(d.begin(), d.end(), point); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "unparsed text in " << d;
    covered = it->position() + it->length();
    char command = (*it)[1].str()[0];
    if (command == 'M')
      strokes.emplace_back();
    EXPECT_FALSE(strokes.empty()) << d;
    if (!strokes.empty())
      strokes.back().push_back({command, std::stod((*it)[2]), std::stod((*it)[3])});
  }
  EXPECT_EQ(covered, d.size()) << d;
  return strokes;
}

// Sums the strokes the font defines for each character, so "AB2" gives 2 + 2 + 1 = 5. A character
// without a glyph makes at() throw.
size_t CaptchaPolylineCount(const std::string& code) {
  size_t count = 0;
  for (char c : code)
    count += SvgCaptcha::Glyphs().at(c).size();
  return count;
}

// Every number of the drawing outside the image size has two decimals and a point.
void ExpectCaptchaNumbersUsePoint(const std::string& svg) {
  static const std::regex decimal_attribute(" (cx|cy|r|stroke-width)='([^']*)'");
  static const std::regex two_decimals("-?[0-9]+\\.[0-9]{2}");
  size_t checked = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), decimal_attribute);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[1] == "stroke-width" && (*it)[2] == "2")
      continue;  // the character path's fixed width
    EXPECT_TRUE(std::regex_match((*it)[2].str(), two_decimals)) << (*it)[0];
    ++checked;
  }
  // Guards against passing merely because the pattern matched nothing.
  EXPECT_GT(checked, 0u);
  // A comma between two digits can only be a decimal comma, since the curves separate their points
  // with a comma and a space.
  EXPECT_FALSE(std::regex_search(svg, std::regex("[0-9],[0-9]"))) << svg;
  // Called for its own expectations, which cover the numbers in the character path; the strokes
  // are not needed.
  CaptchaStrokes(svg);
}

TEST(SvgCaptchaTest, ADefaultImageHasTheStandardSizeNoiseAndStroke) {
  CaptchaResult result = SvgCaptcha::Generate();
  const std::string& svg = result.Svg;
  EXPECT_EQ(result.Code.size(), 5u);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The same
  // idiom is used further down.
  EXPECT_EQ(svg.rfind("<svg xmlns='http://www.w3.org/2000/svg' width='160' height='60' "
                      "viewBox='0 0 160 60' role='img' aria-label='captcha'>"
                      "<rect width='100%' height='100%' fill='#ffffff'/>",
                      0),
            0u)
      << svg;
  EXPECT_TRUE(svg.ends_with("'/></svg>")) << svg;
  EXPECT_EQ(CaptchaCount(svg, "<path "), 4u);  // three curves and the characters
  EXPECT_EQ(CaptchaCount(svg, "<circle "), 80u);
  EXPECT_EQ(CaptchaCount(svg, "<defs>"), 0u);
  EXPECT_EQ(CaptchaLastAttribute(svg, "<path ", "stroke"), "#222");
  EXPECT_EQ(CaptchaStrokes(svg).size(), CaptchaPolylineCount(result.Code));
  EXPECT_EQ(svg.find('\n'), std::string::npos);
}

TEST(SvgCaptchaTest, NoiseCurvesRunFromTheLeftEdgeToTheRightEdge) {
  CaptchaResult result = SvgCaptcha::Generate();
  // The pattern fixes x at 0 and 160, the two edges of a default image. Groups 1 and 2 are the
  // heights at the edges, 3 the colour and 4 the width. A curve of another form lowers the count
  // checked at the end.
  static const std::regex curve(
      "<path d='M0 (-?[0-9]+\\.[0-9]{2}) C -?[0-9]+\\.[0-9]{2} -?[0-9]+\\.[0-9]{2}, "
      "-?[0-9]+\\.[0-9]{2} -?[0-9]+\\.[0-9]{2}, 160 (-?[0-9]+\\.[0-9]{2})' fill='none' "
      "stroke='(#222|#0b6|#06c|#c50|#b0b)' stroke-opacity='0.35' "
      "stroke-width='([0-9]+\\.[0-9]{2})'/>");
  size_t curves = 0;
  for (auto it = std::sregex_iterator(result.Svg.begin(), result.Svg.end(), curve);
       it != std::sregex_iterator(); ++it, ++curves) {
    for (int edge : {1, 2}) {
      double y = std::stod((*it)[edge]);
      // At a height of 60 the ends lie between 9 and 51; 0.005 allows for rounding to two
      // decimals.
      EXPECT_GE(y, 0.15 * 60 - 0.005);
      EXPECT_LE(y, 0.85 * 60 + 0.005);
    }
    double width = std::stod((*it)[4]);
    EXPECT_GE(width, 1.0);
    EXPECT_LE(width, 2.2);
  }
  EXPECT_EQ(curves, 3u) << result.Svg;
}

TEST(SvgCaptchaTest, TheLoginImageIsSmallWithGradientAndMuchNoise) {
  auto [code, svg] = DrawLoginCaptcha();
  ASSERT_EQ(code.size(), 3u);
  for (char c : code)
    EXPECT_NE(SvgCaptcha::kCodeAlphabet.find(c), std::string_view::npos) << code;
  EXPECT_NE(svg.find(" width='140' height='40' viewBox='0 0 140 40'"), std::string::npos);
  EXPECT_NE(svg.find("<defs><linearGradient id='g' x1='0%' y1='0%' x2='100%' y2='0%'>"
                     "<stop offset='0%' stop-color='#09f'/><stop offset='100%' "
                     "stop-color='#0c6'/></linearGradient></defs>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(CaptchaLastAttribute(svg, "<path ", "stroke"), "url(#g)");
  // One path holds the characters, so the remaining ones are the noise curves.
  size_t curves = CaptchaCount(svg, "<path ") - 1;
  size_t dots = CaptchaCount(svg, "<circle ");
  EXPECT_GE(curves, 10u);
  EXPECT_LE(curves, 19u);
  EXPECT_GE(dots, 100u);
  EXPECT_LE(dots, 199u);
  EXPECT_EQ(CaptchaStrokes(svg).size(), CaptchaPolylineCount(code));
}

TEST(SvgCaptchaTest, WithoutNoiseOnlyBackgroundGradientAndCharactersRemain) {
  for (bool gradient : {false, true}) {
    SvgCaptchaOptions options;
    options.DrawCurves = false;
    // The curve count is set although curves are off, to show that the switch wins over the count.
    options.NoiseCurveCount = 7;
    options.NoiseDotCount = 0;
    options.UseGradient = gradient;
    std::string svg = SvgCaptcha::Generate(options, "XY").Svg;
    std::string head =
        "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='60' "
        "viewBox='0 0 160 60' role='img' aria-label='captcha'>"
        "<rect width='100%' height='100%' fill='#ffffff'/>";
    if (gradient)
      head +=
          "<defs><linearGradient id='g' x1='0%' y1='0%' x2='100%' y2='0%'><stop offset='0%' "
          "stop-color='#09f'/><stop offset='100%' stop-color='#0c6'/></linearGradient>"
          "</defs>";
    // The prefix runs on to the first "M" of the characters, so nothing can be drawn between the
    // background or gradient and the text.
    head += std::string("<path fill='none' stroke='") + (gradient ? "url(#g)" : "#222") +
            "' stroke-width='2' stroke-linecap='round' stroke-linejoin='round' d='M";
    EXPECT_EQ(svg.rfind(head, 0), 0u) << svg;
    EXPECT_EQ(CaptchaCount(svg, "<path "), 1u);
    EXPECT_EQ(CaptchaCount(svg, "<circle "), 0u);
  }
}

TEST(SvgCaptchaTest, DotsAreDrawnWithoutCurvesAndStayInsideTheImage) {
  SvgCaptchaOptions options;
  options.DrawCurves = false;
  options.NoiseDotCount = 200;
  // A single colour lets the pattern name it literally.
  options.NoiseColors = {"#0b6"};
  std::string svg = SvgCaptcha::Generate(options).Svg;
  // The number groups accept no minus sign, so a dot left of or above the image would not match
  // and the total would fall short of 200.
  static const std::regex dot(
      "<circle cx='([0-9.]+)' cy='([0-9.]+)' r='([0-9.]+)' fill='#0b6' fill-opacity='0.35'/>");
  size_t dots = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), dot); it != std::sregex_iterator();
       ++it, ++dots) {
    EXPECT_LE(std::stod((*it)[1]), 160.0);
    EXPECT_LE(std::stod((*it)[2]), 60.0);
    EXPECT_GE(std::stod((*it)[3]), 0.5);
    EXPECT_LE(std::stod((*it)[3]), 1.4);
  }
  EXPECT_EQ(dots, 200u);
  EXPECT_EQ(CaptchaCount(svg, "<path "), 1u);
}

TEST(SvgCaptchaTest, APresetCodeMayUseFontCharactersOutsideTheCodeAlphabet) {
  // An empty optional in place of the options selects the defaults, while the preset replaces the
  // random code.
  CaptchaResult result = SvgCaptcha::Generate(std::nullopt, "AB2");
  EXPECT_EQ(result.Code, "AB2");
  // A and B have two strokes each, 2 has one.
  EXPECT_EQ(CaptchaStrokes(result.Svg).size(), 5u);
}

TEST(SvgCaptchaTest, CodesOutsideTheFontAreRefused) {
  struct Case {
    std::optional<std::string> preset;
    int32_t length;
    const char* message;
  };
  const Case cases[] = {
      {"ab1", 5, "The CAPTCHA code contains an unsupported character."},
      {"AIO", 5, "The CAPTCHA code contains an unsupported character."},
      {"A B", 5, "The CAPTCHA code contains an unsupported character."},
      {std::string("A\0B", 3), 5, "The CAPTCHA code contains an unsupported character."},
      {std::nullopt, 0, "The CAPTCHA code must not be empty."},
      {"", 0, "The CAPTCHA code must not be empty."},
      {std::nullopt, -2, "The CAPTCHA code must not be empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "preset " << c.preset.value_or("<none>") << ", length " << c.length);
    SvgCaptchaOptions options;
    options.CodeLength = c.length;
    try {
      SvgCaptcha::Generate(options, c.preset);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // BuildSvg checks the code itself, so calling it directly does not get past the rules.
  EXPECT_THROW(SvgCaptcha::BuildSvg("", SvgCaptchaOptions()), std::invalid_argument);
  EXPECT_THROW(SvgCaptcha::BuildSvg("a", SvgCaptchaOptions()), std::invalid_argument);
}

TEST(SvgCaptchaTest, NoiseWithoutColoursIsRefusedButNoNoiseNeedsNone) {
  SvgCaptchaOptions options;
  options.NoiseColors.clear();
  EXPECT_THROW(SvgCaptcha::Generate(options), std::invalid_argument);
  // Both kinds of noise must be off before the empty colour list is accepted, because either one
  // needs a colour.
  options.DrawCurves = false;
  options.NoiseDotCount = 0;
  EXPECT_EQ(SvgCaptcha::Generate(options).Code.size(), 5u);
}

TEST(SvgCaptchaTest, CreateCodeDrawsOnlyFromTheAlphabetAndReachesAllOfIt) {
  EXPECT_EQ(SvgCaptcha::CreateCode(0), "");
  EXPECT_EQ(SvgCaptcha::CreateCode(-5), "");
  EXPECT_EQ(SvgCaptcha::CreateCode(1).size(), 1u);
  // With 22 characters in the alphabet, each is expected 22000 / 22 = 1000 times. The limits of
  // 800 and 1200 lie more than six standard deviations away, so an even generator practically
  // never fails by chance.
  std::string code = SvgCaptcha::CreateCode(22000);
  ASSERT_EQ(code.size(), 22000u);
  std::map<char, int> seen;
  for (char c : code)
    ++seen[c];
  // Equal sizes together with the membership check below mean that every character of the alphabet
  // turned up and no other did.
  ASSERT_EQ(seen.size(), SvgCaptcha::kCodeAlphabet.size());
  for (auto [c, count] : seen) {
    EXPECT_NE(SvgCaptcha::kCodeAlphabet.find(c), std::string_view::npos) << c;
    // 1000 expected, a standard deviation of about 31.
    EXPECT_GT(count, 800) << c;
    EXPECT_LT(count, 1200) << c;
  }
}

TEST(SvgCaptchaTest, EveryImageIsDrawnAnew) {
  // The code is the same both times, so only the random parts of the drawing can make the two
  // images differ.
  EXPECT_NE(SvgCaptcha::Generate(std::nullopt, "AB2").Svg,
            SvgCaptcha::Generate(std::nullopt, "AB2").Svg);
}

TEST(SvgCaptchaTest, UndistortedCharactersStandUprightAroundTheMiddle) {
  SvgCaptchaOptions options;
  options.Distort = false;
  options.DrawCurves = false;
  options.NoiseDotCount = 0;
  // Scale and jitter are drawn anew for each image, so several rounds explore more of the allowed
  // range.
  for (int round = 0; round < 20; ++round) {
    std::string svg = SvgCaptcha::Generate(options, "H").Svg;
    std::vector<CaptchaStroke> strokes = CaptchaStrokes(svg);
    ASSERT_EQ(strokes.size(), 3u) << svg;
    // Scale at most (28 + 4) / 18; each point moves at most a quarter unit in x and in y.
    const double slack = 0.5 * 32 / 18 + 0.011;
    // The slack comes to about 0.90: two ends moving a quarter unit apart at the largest scale
    // give 0.89, and 0.011 covers the rounding of both.
    double top = 1e9, bottom = -1e9, left = 1e9, right = -1e9;
    for (const CaptchaStroke& stroke : strokes) {
      ASSERT_EQ(stroke.size(), 2u);
      double dx = std::abs(stroke[0].x - stroke[1].x);
      double dy = std::abs(stroke[0].y - stroke[1].y);
      // "H" has only vertical and horizontal strokes, so without distortion the two ends of each
      // stroke must nearly agree in x or in y.
      EXPECT_TRUE(dx <= slack || dy <= slack) << svg;
      for (const CaptchaStrokePoint& p : stroke) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        left = std::min(left, p.x);
        right = std::max(right, p.x);
      }
    }
    // The middle averages two extremes that are each off by at most a quarter unit, hence half the
    // slack. The targets are half of 60 and half of 160.
    EXPECT_NEAR((top + bottom) / 2, 30.0, slack / 2) << svg;
    EXPECT_NEAR((left + right) / 2, 80.0, slack / 2) << svg;  // one slot between the paddings
    // Glyph height 14 units at a scale of 24/18 to 32/18.
    EXPECT_GE(bottom - top, 14 * 24.0 / 18 - 2 * slack) << svg;
    // With the slack at both ends, the height may lie between about 16.87 and 26.69.
    EXPECT_LE(bottom - top, 14 * 32.0 / 18 + 2 * slack) << svg;
  }
}

// A decimal comma in the C++ global locale, without any installed locale.
class CaptchaCommaDecimal : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
};

// The locale takes ownership of the facet, so it is not deleted here. A locale combined this way
// has no name, and making it global leaves the C locale alone: this test covers C++ streams, while
// the next also reaches C formatting functions.
TEST(SvgCaptchaTest, NumbersUseAPointUnderACommaLocaleOfTheStreams) {
  std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CaptchaCommaDecimal));
  std::string svg = DrawLoginCaptcha().second;
  // The old locale returns before the checks, so that their own parsing is not affected by the
  // comma.
  std::locale::global(saved);
  ExpectCaptchaNumbersUsePoint(svg);
}

TEST(SvgCaptchaTest, NumbersUseAPointUnderAnInstalledCommaLocale) {
  std::locale german;
  try {
    german = std::locale("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  }
  // Copied into a string because a later setlocale call may overwrite the buffer it returns.
  std::string saved_c = std::setlocale(LC_ALL, nullptr);
  // Making a named locale global also sets the C locale, so both have to be restored. That must
  // happen before the checks, because std::stod follows the C locale and would stop at the point.
  std::locale saved = std::locale::global(german);
  std::string svg = DrawLoginCaptcha().second;
  std::locale::global(saved);
  std::setlocale(LC_ALL, saved_c.c_str());
  ExpectCaptchaNumbersUsePoint(svg);
}

TEST(SvgCaptchaTest, TheFontCoversExactlyItsCharactersOnTheGrid) {
  std::string covered;
  for (const auto& [c, glyph] : SvgCaptcha::Glyphs()) {
    covered += c;
    SCOPED_TRACE(testing::Message() << "glyph " << c);
    EXPECT_GE(glyph.size(), 1u);
    EXPECT_LE(glyph.size(), 3u);
    for (const SvgCaptcha::Polyline& line : glyph) {
      EXPECT_GE(line.size(), 2u);
      EXPECT_LE(line.size(), 14u);
      for (const SvgCaptcha::Point& p : line) {
        // Glyphs live on a grid 10 units wide and 14 high, borders included; the height limits of
        // the upright "H" rest on the same 14 units.
        EXPECT_TRUE(p.x >= 0 && p.x <= 10 && p.y >= 0 && p.y <= 14) << p.x << "," << p.y;
      }
    }
  }
  std::string want = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // The glyph table is expected to iterate in character order, so the wanted set is sorted before
  // the comparison.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(covered, want);
  // Generated codes can be drawn only if every character of the code alphabet has a glyph.
  for (char c : SvgCaptcha::kCodeAlphabet)
    EXPECT_NE(covered.find(c), std::string::npos) << c;
}

TEST(SvgCaptchaTest, TheGivenGlyphsHaveTheirFixedStrokes) {
  using Line = std::vector<std::pair<int, int>>;
  // Each inner list is one stroke, with y growing downwards. "A" goes from the lower left over the
  // top at (5, 0) to the lower right, and its second stroke is the bar at height 9.
  const std::map<char, std::vector<Line>> given = {
      {'A', {{{0, 14}, {5, 0}, {10, 14}}, {{2, 9}, {8, 9}}}},
      {'C', {{{10, 2}, {7, 0}, {3, 0}, {0, 3}, {0, 11}, {3, 14}, {7, 14}, {10, 12}}}},
      {'E', {{{10, 0}, {0, 0}, {0, 14}, {10, 14}}, {{0, 7}, {8, 7}}}},
      {'F', {{{10, 0}, {0, 0}, {0, 14}}, {{0, 7}, {8, 7}}}},
      {'H', {{{0, 0}, {0, 14}}, {{10, 0}, {10, 14}}, {{0, 7}, {10, 7}}}},
      {'L', {{{0, 0}, {0, 14}, {10, 14}}}},
      {'M', {{{0, 14}, {0, 0}, {5, 8}, {10, 0}, {10, 14}}}},
      {'4', {{{8, 14}, {8, 0}, {0, 10}, {10, 10}}}},
      {'7', {{{0, 0}, {10, 0}, {3, 14}}}},
  };
  for (const auto& [c, lines] : given) {
    // Points are converted to integer pairs so that whole glyphs can be compared at once; the
    // order of strokes and of points within them counts.
    std::vector<Line> actual;
    for (const SvgCaptcha::Polyline& line : SvgCaptcha::Glyphs().at(c)) {
      actual.emplace_back();
      for (const SvgCaptcha::Point& p : line)
        actual.back().emplace_back(p.x, p.y);
    }
    EXPECT_EQ(actual, lines) << c;
  }
}

}  // namespace
}  // namespace web
