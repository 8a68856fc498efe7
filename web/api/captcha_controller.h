#pragma once
// GET "/api/account/Captcha": draws the sign-in captcha, keeps its code in the session (made
// here when the request has none) and answers the SVG itself, never cached.
#include "web/http/request_context.h"

namespace web::captcha_controller {

void Captcha(RequestContext& context);

#ifdef RAROZURID_TEST_HOOKS
// Test builds only: the session's current captcha code as text, so that browser tests can
// pass the captcha.
std::string TestCaptchaCode(RequestContext& context);
#endif

}  // namespace web::captcha_controller
