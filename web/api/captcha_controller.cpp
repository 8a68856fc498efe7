/*
 * Answers a captcha request with a freshly drawn picture while its code stays on the server in the
 * session.
 */
#include "web/api/captcha_controller.h"

#include "host/ruv_globals.h"
#include "web/captcha/captcha_image.h"

namespace web::captcha_controller {

void Captcha(RequestContext& context) {
  auto [code, svg] = DrawLoginCaptcha();
  context.EnsureSession()->Set(host::RuvGlobals::SS_CaptchaCode, std::any(code));
  HttpResponse& response = context.Response();
  response.status = 200;
  response.Set("Content-Type", "image/svg+xml");
  // A stored picture could show a code that a later draw has already replaced in the session.
  response.Set("Cache-Control", "no-store");
  response.body = std::move(svg);
}

#ifdef RAROZURID_TEST_HOOKS
std::string TestCaptchaCode(RequestContext& context) {
  const auto& session = context.CurrentSession();
  std::optional<std::any> code =
      session ? session->Get(host::RuvGlobals::SS_CaptchaCode) : std::nullopt;
  // The pointer form of any_cast gives null for another type instead of throwing.
  const std::string* text = code ? std::any_cast<std::string>(&*code) : nullptr;
  return text ? *text : std::string();
}
#endif

}  // namespace web::captcha_controller
