// Encrypted form posts: which forms pass, which decrypt, which give the session-expired marker
// or nothing, and the JSON records read from forms and bodies.
#include "web/api/api_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "jobs/password_recovery_request.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "support_bytes.h"
#include "support_logger_capture.h"
#include "web/http/form_data.h"
#include "web/http/http_message.h"
#include "web/http/request_context.h"
#include "web/session/session_store.h"

namespace web::api_crypto_test {
namespace {

using test_util::FromHex;
using test_util::LoggerCapture;
using Values = std::vector<std::string>;

// Thirty-two characters, used as the raw bytes of the AES-256 key. The expired cases below cut or
// extend this text to get wrong lengths, so its length must stay 32.
const std::string kFormKey = "K7dPq2Lm9XvB4nRt8YwZ3cFh6JsA1gUe";
// Sixteen bytes, the size of the counter block. The last byte is ff, so the second block already
// carries: ae ff becomes af 00.
const std::string kIv = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeff");

// AES-256-CTR as OpenSSL has it: a reference made apart from the cipher under test.
std::string CtrEncrypt(const std::string& key, const std::string& iv, const std::string& plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // CTR is a stream mode: the ciphertext is as long as the plain text, so the buffer needs no room
  // for padding and no final call has to flush a last block.
  std::string out(plain.size(), '\0');
  int written = 0;
  EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(context);
  return out;
}

// The body the console posts for a plain form text.
std::string EncryptedBody(const std::string& plain, const std::string& iv = kIv,
                          const std::string& key = kFormKey) {
  // Base64 may hold "+", "/" and "=", which mean something else in a form, so both values are
  // URL-encoded. The extra field "other" travels unencrypted, so a test can check that it does not
  // reach the decrypted form.
  return "iv=" + UrlEncode(storage::Base64Encode(iv)) +
         "&data=" + UrlEncode(storage::Base64Encode(CtrEncrypt(key, iv, plain))) + "&other=1";
}

// Holds one request with its session store. StartSession must run before Request or Unwrap,
// because the cookie is written only when a session already exists. The context is declared last,
// so it is destroyed before the request, response and store it was built from.
class ApiCryptoTest : public testing::Test {
 protected:
  // A request of the session (none: without a cookie) with that body.
  RequestContext& Request(const std::string& body, const std::string& content_type = "") {
    request_.body = body;
    if (!content_type.empty())
      request_.headers.emplace("Content-Type", content_type);
    if (session_)
      request_.headers.emplace("Cookie",
                               std::string(SessionStore::kCookieName) + "=" + session_->Id());
    // Building a new context destroys the one before, so a reference returned earlier must not be
    // used after a second call.
    context_.emplace(request_, response_, sessions_);
    return *context_;
  }
  // The outer optional tells a session without a key from one with a bad key. The inner any lets a
  // test store a value of the wrong type.
  void StartSession(std::optional<std::any> key) {
    session_ = sessions_.Create();
    if (key)
      session_->Set("SS_EncryptionKey", *key);
  }
  // The body goes in twice, as the raw request and as the parsed form, because UnwrapForm takes
  // both. Both must come from the same text.
  std::optional<FormData> Unwrap(const std::string& body) {
    RequestContext& context = Request(body);
    FormData posted = FormData::Parse(body);
    return ApiCrypto::UnwrapForm(&posted, context);
  }

  SessionStore sessions_;
  std::shared_ptr<Session> session_;
  HttpRequest request_;
  HttpResponse response_;
  std::optional<RequestContext> context_;
};

// The session has a good key here, so the missing form alone accounts for the empty result.
TEST_F(ApiCryptoTest, NoFormGivesNone) {
  StartSession(kFormKey);
  EXPECT_EQ(ApiCrypto::UnwrapForm(nullptr, Request("")), std::nullopt);
}

// The result is built from the decrypted text alone. The repeated "a" gathers its values in order,
// "A" finds the same field because names ignore case, and "x+y%21" is URL-decoded to "x y!" after
// decryption.
TEST_F(ApiCryptoTest, DecryptsTheFormAndDropsThePostedFields) {
  StartSession(kFormKey);
  std::optional<FormData> form = Unwrap(EncryptedBody("a=1&a=2&b=x+y%21"));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Values("a"), (Values{"1", "2"}));
  EXPECT_EQ(form->Values("A"), (Values{"1", "2"}));
  EXPECT_EQ(form->Get("b"), "x y!");
  EXPECT_FALSE(form->Has("iv"));
  EXPECT_FALSE(form->Has("data"));
  EXPECT_FALSE(form->Has("other"));
}

// The text is 26 + 100 = 126 bytes, so it spans eight blocks. The counter ends in six ff bytes:
// the second block turns them to zero and raises the tenth byte to 01. A cipher that counts only
// in the low 32 bits would garble the text from the second block on.
TEST_F(ApiCryptoTest, DecryptsTextsOfSeveralBlocksAcrossACarry) {
  StartSession(kFormKey);
  const std::string value(100, 'v');
  std::optional<FormData> form = Unwrap(EncryptedBody("Email=a%40b.example&Value=" + value,
                                                      FromHex("00000000000000000000ffffffffffff")));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Get("email"), "a@b.example");
  EXPECT_EQ(form->Get("value"), value);
}

TEST_F(ApiCryptoTest, ReadsTheKeyFromTheLiveSession) {
  StartSession(std::nullopt);
  const std::string body = EncryptedBody("a=1");
  // The context is built while the session still has no key. A key copied at this point would be
  // missing, and the result would be the expired marker instead of the form.
  RequestContext& context = Request(body);
  session_->Set("SS_EncryptionKey", std::any(kFormKey));  // after the request began
  FormData posted = FormData::Parse(body);
  std::optional<FormData> form = ApiCrypto::UnwrapForm(&posted, context);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Get("a"), "1");
}

class ApiCryptoPlainFormTest : public ApiCryptoTest,
                               public testing::WithParamInterface<const char*> {};

// The session has a usable key, so these forms pass because of their fields and not for lack of a
// key. The expected fields are parsed afresh from the text, not taken from the form handed to
// UnwrapForm.
TEST_P(ApiCryptoPlainFormTest, PassesUnchanged) {
  StartSession(kFormKey);
  std::optional<FormData> form = Unwrap(GetParam());
  ASSERT_TRUE(form);
  FormData posted = FormData::Parse(GetParam());
  // The sizes must agree before the loop, which indexes both lists with the same number.
  ASSERT_EQ(form->Fields().size(), posted.Fields().size());
  for (size_t i = 0; i < posted.Fields().size(); ++i) {
    EXPECT_EQ(form->Fields()[i].name, posted.Fields()[i].name);
    EXPECT_EQ(form->Fields()[i].values, posted.Fields()[i].values);
  }
}

// A form counts as encrypted only when both "iv" and "data" hold more than blanks. "+%20%09"
// decodes to two spaces and a tab, so that "data" counts as absent, and the same goes for the "iv"
// of a single "+".
INSTANTIATE_TEST_SUITE_P(Forms, ApiCryptoPlainFormTest,
                         testing::Values("Email=a%40b.example&Password=x",       // a login form
                                         "iv=AAAAAAAAAAAAAAAAAAAAAA%3D%3D&x=1",  // no "data"
                                         "iv=AAAAAAAAAAAAAAAAAAAAAA%3D%3D&data=+%20%09",
                                         "iv=+&data=AAAA", "data=AAAA", ""));

// The key is used only when the session flag is set; without a session it is ignored.
struct ExpiredCase {
  const char* label;
  bool session;
  std::optional<std::any> key;
};

class ApiCryptoExpiredTest : public ApiCryptoTest,
                             public testing::WithParamInterface<ExpiredCase> {};

// The posted body is encrypted correctly, so only the session or its key can lead to the marker.
// The form must hold that one field and nothing of the post.
TEST_P(ApiCryptoExpiredTest, GivesTheMarkerForm) {
  if (GetParam().session)
    StartSession(GetParam().key);
  std::optional<FormData> form = Unwrap(EncryptedBody("a=1"));
  ASSERT_TRUE(form) << GetParam().label;
  ASSERT_EQ(form->Fields().size(), 1u) << GetParam().label;
  EXPECT_EQ(form->Fields()[0].name, "__session_expired");
  EXPECT_EQ(form->Fields()[0].values, (Values{"true"}));
}

// The key must be a std::string of exactly 32 characters that are not all blank. An any made from
// c_str() holds a pointer, not a string, so it does not count although its characters are right.
// Thirty-two spaces have the right length and still count as no key.
INSTANTIATE_TEST_SUITE_P(
    Keys, ApiCryptoExpiredTest,
    testing::Values(ExpiredCase{"no session", false, std::nullopt},
                    ExpiredCase{"no key", true, std::nullopt},
                    ExpiredCase{"not a text", true, std::any(42)},
                    ExpiredCase{"a C string", true, std::any(kFormKey.c_str())},
                    ExpiredCase{"empty", true, std::any(std::string())},
                    ExpiredCase{"blanks", true, std::any(std::string(32, ' '))},
                    ExpiredCase{"31 characters", true, std::any(kFormKey.substr(1))},
                    ExpiredCase{"33 characters", true, std::any(kFormKey + "x")}));

struct FailureCase {
  const char* label;
  std::string body;
};

class ApiCryptoFailureTest : public ApiCryptoTest,
                             public testing::WithParamInterface<FailureCase> {};

// With a good key in the session, a body that cannot be decoded gives no form at all, unlike the
// marker form for a missing key.
TEST_P(ApiCryptoFailureTest, GivesNoFormAndOneWarning) {
  StartSession(kFormKey);
  LoggerCapture log("WebLogger");
  EXPECT_EQ(Unwrap(GetParam().body), std::nullopt) << GetParam().label;
  const std::string text = log.Text();
  EXPECT_EQ(text.rfind("warning|UnwrapForm decryption failed: ", 0), 0u) << text;
  // The first line break is also the last character, so exactly one line was logged. An empty log
  // would satisfy this too, since both sides would be npos; the prefix check above rules that out.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_EQ(text.find(kFormKey), std::string::npos);
  EXPECT_EQ(text.find("QUFBQ"), std::string::npos);  // nothing of the posted data
}

// Sixteen Base64 characters decode to 12 bytes, and 23 characters with one "=" decode to 17. Only
// 16 bytes make a counter block.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ApiCryptoFailureTest,
    testing::Values(FailureCase{"data not Base64", "iv=AAAAAAAAAAAAAAAAAAAAAA%3D%3D&data=QUFBQ!!"},
                    FailureCase{"iv not Base64", "iv=%25%25%25&data=QUFBQUFB"},
                    // A wrong-length IV is refused, not passed on as a plain form.
                    FailureCase{"12-byte iv", "iv=AAAAAAAAAAAAAAAA&data=QUFBQUFB"},
                    FailureCase{"17-byte iv", "iv=AAAAAAAAAAAAAAAAAAAAAAA%3D&data=QUFBQUFB"}));

// No session is started, so a JSON body needs no key. The leading byte order mark is skipped, and
// "email" fills Email because member names ignore case.
TEST_F(ApiCryptoTest, ReadsJsonFromAJsonBody) {
  std::optional<jobs::PasswordRecoveryRequest> record =
      ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(
          Request("\xEF\xBB\xBF{\"FullName\":\"Ann\",\"email\":\"ann@example.com\"}",
                  "application/json; charset=utf-8"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->FullName, "Ann");
  EXPECT_EQ(record->Email, "ann@example.com");
}

// The content type is matched without regard to case or to its charset parameter. The decrypted
// form holds both "__json" and "data" with different addresses, which shows that "__json" wins.
TEST_F(ApiCryptoTest, ReadsJsonFromTheJsonFieldOfAnEncryptedForm) {
  StartSession(kFormKey);
  const std::string plain = "__json=" + UrlEncode("{\"Email\":\"ann@example.com\"}") +
                            "&data=" + UrlEncode("{\"Email\":\"other@example.com\"}");
  std::optional<jobs::PasswordRecoveryRequest> record =
      ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(
          Request(EncryptedBody(plain), "Application/X-WWW-Form-UrlEncoded; charset=UTF-8"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Email, "ann@example.com");
}

// With "data" but no "iv" the form counts as plain, so it needs no session, and its "data" is read
// as JSON text rather than as ciphertext.
TEST_F(ApiCryptoTest, ReadsJsonFromTheDataFieldOfAPlainForm) {
  std::optional<jobs::PasswordRecoveryRequest> record =
      ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(
          Request("data=" + UrlEncode("{\"Url\":\"https://example.com/\"}"),
                  "application/x-www-form-urlencoded"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Url, "https://example.com/");
}

// A form that simply has no JSON field is no failure, so nothing may be logged.
TEST_F(ApiCryptoTest, APlainFormWithoutJsonGivesNoneQuietly) {
  LoggerCapture log("WebLogger");
  EXPECT_EQ(ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(
                Request("Email=ann%40example.com", "application/x-www-form-urlencoded")),
            std::nullopt);
  EXPECT_EQ(log.Text(), "");
}

// The IV is a proper 16 bytes, so the failure comes from "!!", which is not Base64. The warning is
// searched for anywhere in the log because UnwrapForm may log its own line first. No stream-path
// line may follow: a failed form is not tried again as a raw JSON body.
TEST_F(ApiCryptoTest, AFormThatDoesNotDecryptLogsTheFormPathAndGivesNone) {
  StartSession(kFormKey);
  LoggerCapture log("WebLogger");
  EXPECT_EQ(
      ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(Request(
          "iv=AAAAAAAAAAAAAAAAAAAAAA%3D%3D&data=%21%21", "application/x-www-form-urlencoded")),
      std::nullopt);
  EXPECT_NE(log.Text().find("warning|GetDecryptedJsonAsync form-path failed: "), std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("stream-path"), std::string::npos) << log.Text();
}

// "[1,2]" is valid JSON but an array, while the record needs an object. The warning names the
// stream path, the one taken for a body that is not a form.
TEST_F(ApiCryptoTest, JsonThatDoesNotFitLogsItsPath) {
  LoggerCapture log("WebLogger");
  EXPECT_EQ(ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(
                Request("[1,2]", "application/json")),
            std::nullopt);
  EXPECT_EQ(log.Text().rfind("warning|GetDecryptedJsonAsync stream-path failed: ", 0), 0u)
      << log.Text();
}

// After the byte order mark only white space is left. That counts as no record, not as broken
// JSON, so no warning is logged.
TEST_F(ApiCryptoTest, ABlankBodyGivesNoneQuietly) {
  LoggerCapture log("WebLogger");
  EXPECT_EQ(ApiCrypto::GetDecryptedJsonAsync<jobs::PasswordRecoveryRequest>(
                Request("\xEF\xBB\xBF \r\n", "application/json")),
            std::nullopt);
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace web::api_crypto_test
