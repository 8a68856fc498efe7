#pragma once
// The fuzz target of form posts: any bytes, read as a posted form, parse into fields that the
// lookups find again whatever the case of their names, with UTF-8 names and values; unwrapping
// that form under a session with a form key never throws and never gives the session-expired
// marker. The same bytes encrypted as the console does unwrap to exactly the fields they parse
// to. Returns "" or the failure.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "docdb/document/utf8.h"
#include "host/ascii_text.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "web/api/api_crypto.h"
#include "web/crypto/aes_managed_ctr.h"
#include "web/http/form_data.h"
#include "web/http/http_message.h"
#include "web/http/request_context.h"
#include "web/session/session_store.h"

namespace web::fuzz {
namespace form_post {

inline constexpr char kFuzzFormKey[] = "Qw8eRt5yUi3oPa1sDf7gHj9kLz2xCv4b";

inline std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

inline bool SameFields(const FormData& a, const FormData& b) {
  if (a.Fields().size() != b.Fields().size())
    return false;
  for (size_t i = 0; i < a.Fields().size(); ++i) {
    if (a.Fields()[i].name != b.Fields()[i].name || a.Fields()[i].values != b.Fields()[i].values)
      return false;
  }
  return true;
}

inline std::string CheckParsedForm(const FormData& form) {
  for (const FormData::Field& field : form.Fields()) {
    if (field.values.empty())
      return "a field without a value";
    if (!docdb::Utf8::IsValid(field.name))
      return "a name that is not UTF-8";
    for (const std::string& value : field.values) {
      if (!docdb::Utf8::IsValid(value))
        return "a value that is not UTF-8";
    }
    // Finds the first field of that name whatever its case: so also two fields of one name.
    if (form.Values(UpperAscii(field.name)) != field.values)
      return "a field that its name in upper case does not find";
    if (form.Last(field.name) != field.values.back())
      return "Last does not give the last value";
  }
  return "";
}

// Unwraps under a new session that holds kFuzzFormKey.
inline std::optional<FormData> UnwrapWithFormKey(const FormData& posted) {
  SessionStore sessions(4);
  std::shared_ptr<Session> session = sessions.Create();
  session->Set("SS_EncryptionKey", std::string(kFuzzFormKey));
  HttpRequest request;
  request.headers.emplace("Cookie", std::string(SessionStore::kCookieName) + "=" + session->Id());
  HttpResponse response;
  RequestContext context(request, response, sessions);
  return ApiCrypto::UnwrapForm(&posted, context);
}

}  // namespace form_post

inline std::string FormPostOnce(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const FormData posted = FormData::Parse(text);
    if (std::string failure = form_post::CheckParsedForm(posted); !failure.empty())
      return failure;

    const std::optional<FormData> unwrapped = form_post::UnwrapWithFormKey(posted);
    const bool plain = host::IsBlankOf(posted.Text("iv"), host::kWhitespace) ||
                       host::IsBlankOf(posted.Text("data"), host::kWhitespace);
    if (plain && (!unwrapped || !form_post::SameFields(*unwrapped, posted)))
      return "a plain form does not pass unchanged";
    if (unwrapped && unwrapped->Has("__session_expired") && !posted.Has("__session_expired"))
      return "a session with a form key gets the session-expired marker";
    if (unwrapped && !plain) {
      if (std::string failure = form_post::CheckParsedForm(*unwrapped); !failure.empty())
        return "decrypted: " + failure;
    }

    if (text.empty())
      return "";
    std::string iv = text.substr(0, 16);
    iv.resize(16, '\xFF');
    const std::string body = "iv=" + UrlEncode(storage::Base64Encode(iv)) + "&data=" +
                             UrlEncode(storage::Base64Encode(
                                 AesManagedCtr::Transform(form_post::kFuzzFormKey, iv, text)));
    const std::optional<FormData> decrypted = form_post::UnwrapWithFormKey(FormData::Parse(body));
    if (!decrypted)
      return "an encrypted form does not decrypt";
    if (!form_post::SameFields(*decrypted, posted))
      return "an encrypted form does not decrypt to the fields of its text";
  } catch (const std::exception& error) {
    return std::string("form posts fail with an error: ") + error.what();
  }
  return "";
}

}  // namespace web::fuzz
