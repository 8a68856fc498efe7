/*
 * Recovers the plain text of a request, from a form that may arrive encrypted or from the raw
 * body. UnwrapForm takes the key from the session, decodes the two Base64 fields and decrypts
 * them; FormJsonText builds on it and picks the field that holds the JSON. Failures inside
 * decryption travel as exceptions up to UnwrapForm, which logs them and answers with none.
 */
#include "web/api/api_crypto.h"

#include <any>
#include <memory>
#include <stdexcept>

#include "host/ascii_text.h"
#include "host/logging.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "web/crypto/aes_managed_ctr.h"
#include "web/http/log_text.h"

namespace web {
namespace {

constexpr size_t kFormKeySize = 32;
constexpr size_t kFormIvSize = 16;

FormData SessionExpiredForm() {
  FormData form;
  form.Add("__session_expired", "true");
  return form;
}

// The session's form key; none when it has no usable one.
std::optional<std::string> SessionFormKey(const RequestContext& context) {
  const std::shared_ptr<Session>& session = context.CurrentSession();
  if (!session)
    return std::nullopt;
  std::optional<std::any> value = session->Get("SS_EncryptionKey");
  // The pointer form of any_cast gives null when the session holds another type, so a mistyped
  // value counts as no key instead of throwing.
  const std::string* key = value ? std::any_cast<std::string>(&*value) : nullptr;
  if (!key || host::IsBlankOf(*key, host::kWhitespace) || key->size() != kFormKeySize)
    return std::nullopt;
  return *key;
}

FormData DecryptForm(const std::string& key, const std::string& iv_text,
                     const std::string& data_text) {
  std::string iv = storage::Base64Decode(iv_text);
  std::string data = storage::Base64Decode(data_text);
  // Checked before the cipher runs; the throw is caught in UnwrapForm, which then gives none.
  if (iv.size() != kFormIvSize)
    throw std::invalid_argument("The IV is not 16 bytes long.");
  return FormData::Parse(AesManagedCtr::Transform(key, iv, data));
}

}  // namespace

std::optional<FormData> ApiCrypto::UnwrapForm(const FormData* form, RequestContext& context) {
  if (!form)
    return std::nullopt;
  std::string iv = form->Text("iv");
  std::string data = form->Text("data");
  // Both fields are needed for decryption. A form with "data" but no "iv" passes as plain, and
  // FormJsonText can then still read its "data".
  if (IsBlank(iv) || IsBlank(data))
    return *form;
  std::optional<std::string> key = SessionFormKey(context);
  if (!key)
    return SessionExpiredForm();
  try {
    return DecryptForm(*key, iv, data);
  } catch (const std::exception& error) {
    Warn("UnwrapForm decryption failed: ", error);
    return std::nullopt;
  }
}

bool ApiCrypto::IsFormPost(const RequestContext& context) {
  // Searches within the lowered header because a value such as "Application/X-WWW-Form-Urlencoded;
  // charset=utf-8" must match too.
  return host::LowerAscii(context.Request().Header("Content-Type"))
             .find("application/x-www-form-urlencoded") != std::string::npos;
}

std::string ApiCrypto::FormJsonText(RequestContext& context) {
  std::optional<FormData> form = UnwrapForm(&context.Form(), context);
  if (!form)
    throw std::runtime_error("The form could not be decrypted.");
  if (std::optional<std::string> json = form->Get("__json"))
    return *json;
  return form->Text("data");
}

std::string ApiCrypto::BodyText(const RequestContext& context) {
  std::string_view body = context.Request().body;
  // The mark is exactly three bytes, and trimming the view leaves the request's own body
  // untouched.
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  return std::string(body);
}

bool ApiCrypto::IsBlank(const std::string& text) {
  return host::IsBlankOf(text, host::kWhitespace);
}

void ApiCrypto::Warn(const char* prefix, const std::exception& error) {
  host::GetLogger("WebLogger")->warn("{}{}", prefix, LogText(error.what()));
}

}  // namespace web
