/*
 * Serialises values through WebPayloadJson::Serialize and compares the outcome with exact JSON
 * text or with the kind of exception thrown. The first tests cover refusals, where an unlisted
 * type and an absent value must raise different errors. The later ones fix the output of scalars,
 * bytes, accounts and console payloads, including when a null is dropped and when it is written.
 * The last two look at the jobs::ApplicationJsonContext behind the serialiser, a shared context
 * that takes no further types once built. Keys are compared as text, so a change in member order
 * fails these tests as much as a change in value.
 */
#include "web/payload/web_payload_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/system_user.h"
#include "jobs/application_json_context.h"
#include "jobs/application_json_extra_types.h"
#include "web/payload/console_payloads.h"
#include "web/payload/page_data.h"
#include "web/payload/web_api_result.h"
#include "web/payload/ws_result.h"

namespace web {
namespace {

// Adds nothing to its base, which is itself accepted, so its refusal shows that a type is looked
// up exactly and not through its base class.
struct DerivedCaptcha : CaptchaPayload {};

TEST(WebPayloadJsonTest, TypesOutsideTheListAreRefusedByName) {
  struct Case {
    // A fragment to find in the error message, not the whole type name. The vector row therefore
    // stops before the template's remaining arguments, and int64_t appears as "long", the type
    // behind it on 64-bit Linux.
    const char* type_name;
    // Held as a callable so that the exception is thrown inside the loop's try block and not while
    // the array is being built.
    std::function<void()> serialize;
  };
  // Some of these types are fine inside another payload: AccountListItem and OverviewParameters
  // are written as members in the null-handling test below, yet are refused here as the outermost
  // value. Likewise int64_t is refused although int32_t is accepted.
  const Case cases[] = {
      {"web::WsOverviewPayload", [] { WebPayloadJson::Serialize(WsOverviewPayload{}); }},
      {"web::PageData", [] { WebPayloadJson::Serialize(PageData{}); }},
      {"web::WebApiResult", [] { WebPayloadJson::Serialize(WebApiResult{}); }},
      {"web::WsResult", [] { WebPayloadJson::Serialize(WsResult{}); }},
      {"web::WSDomainStatus", [] { WebPayloadJson::Serialize(WSDomainStatus{}); }},
      {"web::AccountListItem", [] { WebPayloadJson::Serialize(AccountListItem{}); }},
      {"web::OverviewParameters", [] { WebPayloadJson::Serialize(OverviewParameters{}); }},
      {"DerivedCaptcha", [] { WebPayloadJson::Serialize(DerivedCaptcha{}); }},
      {"std::vector<std::__cxx11::basic_string",
       [] { WebPayloadJson::Serialize(std::vector<std::string>{"a"}); }},
      {"long", [] { WebPayloadJson::Serialize(int64_t{5}); }},
      {"bool", [] { WebPayloadJson::Serialize(true); }},
      {"std::map", [] { WebPayloadJson::Serialize(std::map<std::string, std::string>{}); }},
  };
  for (const Case& c : cases) {
    try {
      c.serialize();
      // A non-fatal failure, so the remaining rows still run after one type has wrongly been
      // accepted.
      ADD_FAILURE() << c.type_name << " was accepted";
    } catch (const PayloadNotSupportedError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(c.type_name), std::string::npos) << message;
      EXPECT_NE(message.find("is not registered for serialisation"), std::string::npos) << message;
    }
  }
}

TEST(WebPayloadJsonTest, AMissingPayloadIsAnArgumentError) {
  // The pointed-to or wrapped types are ones that serialise when a value is present, so what is
  // refused here is the absence of the value. The casts give the null pointers a static type,
  // unlike the bare nullptr of the first row.
  const std::function<void()> cases[] = {
      [] { WebPayloadJson::Serialize(nullptr); },
      [] { WebPayloadJson::Serialize(static_cast<const char*>(nullptr)); },
      [] { WebPayloadJson::Serialize(std::optional<std::string>()); },
      [] { WebPayloadJson::Serialize(std::shared_ptr<AccountsPayload>()); },
      [] { WebPayloadJson::Serialize(static_cast<const CaptchaPayload*>(nullptr)); },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    try {
      cases[i]();
      ADD_FAILURE() << "case " << i << " was accepted";
    } catch (const PayloadNotSupportedError&) {
      // This handler stands before the one for std::invalid_argument so that the more specific
      // error is told apart even if it can also be caught as the general one. With the order
      // reversed the mix-up could pass unnoticed.
      ADD_FAILURE() << "case " << i << " was taken for an unsupported type";
    } catch (const std::invalid_argument&) {
    }
  }
}

TEST(WebPayloadJsonTest, TextsNumbersAndBytesAreJsonValues) {
  // A named object, because a row below serialises it through its address. Both the raw pointer
  // and the shared pointer must give the JSON of the object they point to, with no wrapper around
  // it.
  const CaptchaPayload captcha{true};
  const auto shared = std::make_shared<EncryptionKeyPayload>(EncryptionKeyPayload{"k"});
  struct Case {
    // Filled while the array is initialised, so an exception from any row ends the test before the
    // first comparison.
    std::string json;
    const char* expected;
  };
  const Case cases[] = {
      {WebPayloadJson::Serialize(std::string("/login.html")), R"("/login.html")"},
      {WebPayloadJson::Serialize("/setup_wizard.html"), R"("/setup_wizard.html")"},
      {WebPayloadJson::Serialize(std::string("a\"\\\x01")), R"("a\"\\\u0001")"},
      {WebPayloadJson::Serialize(std::string()), R"("")"},
      {WebPayloadJson::Serialize(5), "5"},
      {WebPayloadJson::Serialize(int32_t{-2147483647 - 1}), "-2147483648"},
      {WebPayloadJson::Serialize(std::vector<uint8_t>{0, 1, 2, 0xFF}), R"("AAEC/w==")"},
      {WebPayloadJson::Serialize(std::vector<uint8_t>{}), R"("")"},
      {WebPayloadJson::Serialize(std::optional<std::string>("x")), R"("x")"},
      {WebPayloadJson::Serialize(&captcha), R"({"showCaptcha":true})"},
      {WebPayloadJson::Serialize(shared), R"({"encryptionKey":"k"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.json, c.expected);
}

TEST(WebPayloadJsonTest, AnAccountIsNeverSentWithItsSaltOrPassword) {
  catalogue::SystemUser user;
  user.UID = 3;
  user.Email = "root@example.com";
  // Salt and Password get real values so that their absence from the JSON cannot be put down to
  // the rule that null members are left out.
  user.Salt = "SALT-VALUE";
  user.Password = "pbkdf2-sha256$600000$c2FsdA==$a2V5";
  user.CreatedAt = docdb::DateTime(2024, 1, 2, 3, 4, 5, 0, docdb::DateTimeKind::Utc);
  std::string json = WebPayloadJson::Serialize(user);
  // CompanyName, Role, Comment, Domains and IsActived are not set above, so this text also fixes
  // their defaults. The UTC kind gives the trailing Z, and the zero fraction is not written.
  EXPECT_EQ(json, R"({"UID":3,"Email":"root@example.com","CompanyName":"","Role":99,)"
                  R"("Comment":"User","Domains":[],"CreatedAt":"2024-01-02T03:04:05Z",)"
                  R"("IsActived":true})");
  // Reading does not take them either.
  std::optional<catalogue::SystemUser> read =
      jobs::ApplicationJsonContext::Deserialize<catalogue::SystemUser>(
          R"({"Salt":"s","Password":"p","Uname":"u"})");
  // Fatal on failure, because the lines below dereference the optional.
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Salt);
  EXPECT_FALSE(read->Password);
  // Shows that the object really was read; without it, the two empty members could just mean that
  // nothing was parsed.
  EXPECT_EQ(read->Uname, "u");
}

TEST(WebPayloadJsonTest, NullMembersAreLeftOutButNullsInsideListsAndMapsAreWritten) {
  auto page = std::make_shared<PageData>();
  struct Case {
    const char* name;
    std::string json;
    const char* expected;
  };
  // A member without a value disappears together with its key, whereas an empty map or list is
  // still written as {} or []. Inside a container a null holds a place and stays: {"b","x"} and
  // {"a",null} give {"a":null,"b":"x"}, with "a" first because std::map sorts its keys. Plain
  // numbers and bools are written even at zero or false, as in {"role":0}.
  const Case cases[] = {
      {"null text", WebPayloadJson::Serialize(EncryptionKeyPayload{}), "{}"},
      {"bool always", WebPayloadJson::Serialize(CaptchaPayload{}), R"({"showCaptcha":false})"},
      {"null map", WebPayloadJson::Serialize(CommonPagePayload{80, std::nullopt}),
       R"({"role":80})"},
      {"null map value",
       WebPayloadJson::Serialize(CommonPagePayload{
           90, std::map<std::string, OptionalText>{{"b", "x"}, {"a", std::nullopt}}}),
       R"({"role":90,"keyWords":{"a":null,"b":"x"}})"},
      {"nested object with a null member",
       WebPayloadJson::Serialize(OverviewPayload{OverviewParameters{std::nullopt, "[1,2]"}, 99,
                                                 std::map<std::string, OptionalText>{}}),
       R"({"paraKey":{"pieChartData":"[1,2]"},"role":99,"keyWords":{}})"},
      {"null nested object", WebPayloadJson::Serialize(OverviewPayload{}), R"({"role":0})"},
      {"null page and lists", WebPayloadJson::Serialize(AccountsPayload{}), "{}"},
      {"empty lists",
       WebPayloadJson::Serialize(
           AccountsPayload{nullptr, std::vector<AccountListItem>{}, std::vector<OptionalText>{}}),
       R"({"accounts":[],"domains":[]})"},
      {"null list element and null item members",
       WebPayloadJson::Serialize(AccountsPayload{page,
                                                 std::vector<AccountListItem>{AccountListItem{}},
                                                 std::vector<OptionalText>{std::nullopt, "a.com"}}),
       R"({"page":{"Total":0,"PageCount":1,"PageIndex":1,"PageMsg":"Page 1 of 1",)"
       R"("FirstPage":false,"Previous":false,"Next":false,"LastPage":false},)"
       R"("accounts":[{"UID":0,"IsActived":false}],"domains":[null,"a.com"]})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.json, c.expected) << c.name;
}

TEST(WebPayloadJsonTest, EveryAcceptedTypeHasJsonMetadata) {
  const jobs::ApplicationJsonContext& context = jobs::ApplicationJsonContext::Default();
  // The argument is a tag used just for its nested type, so no payload has to be constructed. A
  // type added to the accepted list without metadata fails here instead of when a page first sends
  // it.
  WebPayloadTypes::ForEach([&](auto type) {
    using T = typename decltype(type)::type;
    EXPECT_NE(context.GetTypeInfo(typeid(T)), nullptr) << jobs::JsonTypeName(typeid(T));
  });
}

TEST(WebPayloadJsonTest, TypesCannotBeAddedOnceTheContextIsBuilt) {
  // Forces the context to be built before the late registration is tried, so the test gives the
  // same result when it runs alone or first. The returned type info is not needed.
  jobs::ApplicationJsonContext::Default().GetTypeInfo(typeid(int32_t));
  EXPECT_THROW(jobs::SetExtraJsonTypes([](jobs::JsonTypeRegistry&) {}), std::logic_error);
  // The console's types were taken all the same.
  EXPECT_EQ(WebPayloadJson::Serialize(CaptchaPayload{true}), R"({"showCaptcha":true})");
}

}  // namespace
}  // namespace web
