#include "web/captcha/captcha_image.h"

#include <random>

#include "web/captcha/svg_captcha.h"

namespace web {

std::pair<std::string, std::string> DrawLoginCaptcha() {
  // Only the noise counts come from here; the code is drawn from the secure source.
  std::mt19937 counts(std::random_device{}());
  SvgCaptchaOptions options;
  options.Width = 140;
  options.Height = 40;
  options.CodeLength = 3;
  options.UseGradient = true;
  options.NoiseDotCount = std::uniform_int_distribution<int32_t>(100, 199)(counts);
  options.NoiseCurveCount = std::uniform_int_distribution<int32_t>(10, 19)(counts);
  CaptchaResult result = SvgCaptcha::Generate(options);
  return {std::move(result.Code), std::move(result.Svg)};
}

}  // namespace web
