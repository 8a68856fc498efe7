#pragma once
// The sign-in page's captcha: 140 x 40, three characters stroked with the gradient over 10-19
// noise curves and 100-199 dots. The caller keeps the code in the session and sends the SVG.
#include <string>
#include <utility>

namespace web {

// The code and the SVG document.
std::pair<std::string, std::string> DrawLoginCaptcha();

}  // namespace web
