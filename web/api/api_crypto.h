#pragma once
// Turns a posted form back into the plain form an endpoint reads. A form carrying "iv" and
// "data" is AES-256-CTR under the session's form key; any other form passes unchanged; a
// session without a form key gives the marker form "__session_expired" = "true", and a form
// that does not decrypt gives none. Stateless; logs on "WebLogger", never the key or the data.
#include <exception>
#include <optional>
#include <string>

#include "jobs/application_json_context.h"
#include "web/http/form_data.h"
#include "web/http/request_context.h"

namespace web {

class ApiCrypto {
 public:
  static std::optional<FormData> UnwrapForm(const FormData* form, RequestContext& context);

  // A record from the form's "__json" (else "data") field when the request is a URL-encoded
  // form, plain or encrypted; otherwise from the raw body. Never throws: every failure is
  // logged and gives none.
  template <typename T>
  static std::optional<T> GetDecryptedJsonAsync(RequestContext& context) {
    if (IsFormPost(context)) {
      try {
        std::string text = FormJsonText(context);
        if (!IsBlank(text))
          return jobs::ApplicationJsonContext::Deserialize<T>(text);
      } catch (const std::exception& error) {
        Warn("GetDecryptedJsonAsync form-path failed: ", error);
      }
      // The body was the form: there is no other text to read.
      return std::nullopt;
    }
    try {
      std::string text = BodyText(context);
      if (IsBlank(text))
        return std::nullopt;
      return jobs::ApplicationJsonContext::Deserialize<T>(text);
    } catch (const std::exception& error) {
      Warn("GetDecryptedJsonAsync stream-path failed: ", error);
      return std::nullopt;
    }
  }

 private:
  static bool IsFormPost(const RequestContext& context);
  // The form's JSON field, "" when it has none; throws when the form does not decrypt.
  static std::string FormJsonText(RequestContext& context);
  // The body as text, without a UTF-8 byte-order mark.
  static std::string BodyText(const RequestContext& context);
  static bool IsBlank(const std::string& text);
  static void Warn(const char* prefix, const std::exception& error);
};

}  // namespace web
