/*
 * Pins how the console's response envelope is written to JSON and read back. A payload is turned
 * into JSON text as soon as it is given to the result, and ToJson places that text after the code
 * and message. FromJson goes the other way, leaving the data as JSON text instead of rebuilding a
 * payload type. The last test joins both directions in a round trip.
 */
#include "web/payload/web_api_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/payload/console_payloads.h"

namespace web {
namespace {

TEST(WebApiResultTest, TheEnvelopeIsWrittenWithCodeThenMessageThenData) {
  struct Case {
    const char* name;
    WebApiResult result;
    const char* json;
  };
  // These two need changes after construction, so they are prepared before the table. Clearing the
  // data must drop the key altogether, not write a null.
  WebApiResult cleared(200, "ok", std::string("x"));
  cleared.clear_data();
  WebApiResult empty_array;
  // SerializedData holds finished JSON, so this is written as an empty array and not as a quoted
  // string.
  empty_array.SerializedData = "[]";
  // A null message leaves the key out, while an empty one is still written. Comparing whole
  // strings also fixes the key order and the absence of spaces.
  const Case cases[] = {
      {"default", WebApiResult(), R"({"code":200,"msg":"ok"})"},
      {"null message", WebApiResult(500, std::nullopt), R"({"code":500})"},
      {"empty message", WebApiResult(400, ""), R"({"code":400,"msg":""})"},
      {"text payload", WebApiResult(302, "ok", "/login.html"),
       R"({"code":302,"msg":"ok","data":"/login.html"})"},
      {"number payload", WebApiResult(200, "ok", 5), R"({"code":200,"msg":"ok","data":5})"},
      {"payload then null", cleared, R"({"code":200,"msg":"ok"})"},
      {"empty array", empty_array, R"({"code":200,"msg":"ok","data":[]})"},
      {"payload, no message", WebApiResult(200, std::nullopt, CaptchaPayload{true}),
       R"({"code":200,"data":{"showCaptcha":true}})"},
      {"message escaped", WebApiResult(500, "a \"b\"\n"), R"({"code":500,"msg":"a \"b\"\n"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result.ToJson(), c.json) << c.name;
}

TEST(WebApiResultTest, ThePayloadIsTakenWhenAssigned) {
  EncryptionKeyPayload payload{"first"};
  WebApiResult result;
  // The payload is serialized here, so the change to "second" has no effect on the result until
  // set_data is called again.
  result.set_data(payload);
  payload.encryptionKey = "second";
  EXPECT_EQ(result.ToJson(), R"({"code":200,"msg":"ok","data":{"encryptionKey":"first"}})");
  result.set_data(payload);
  EXPECT_EQ(result.ToJson(), R"({"code":200,"msg":"ok","data":{"encryptionKey":"second"}})");
}

TEST(WebApiResultTest, AnUnsupportedPayloadFailsAndKeepsTheEarlierData) {
  WebApiResult result(200, "ok", 7);
  // A refused payload must throw before the stored text is touched, so the 7 from the constructor
  // is still there after both failures.
  EXPECT_THROW(result.set_data(WsOverviewPayload{}), PayloadNotSupportedError);
  EXPECT_THROW(result.set_data(PageData{}), PayloadNotSupportedError);
  EXPECT_EQ(result.SerializedData, "7");
  // An envelope cannot be the payload of another envelope.
  EXPECT_THROW(WebApiResult(200, "ok", WebApiResult()), PayloadNotSupportedError);
}

TEST(WebApiResultTest, ReadingMatchesKeysInAnyCaseAndKeepsDataAsJson) {
  struct Case {
    const char* json;
    int32_t code;
    std::optional<std::string> msg;
    std::optional<std::string> data;
  };
  // An absent key keeps its default, but an explicit null clears the message, so "{}" reads as
  // "ok" and a null msg as no message. Text data keeps its JSON quotes, and null data counts as
  // none.
  const Case cases[] = {
      // The values of an empty envelope.
      {"{}", 200, "ok", std::nullopt},
      {R"({"msg":"sent"})", 200, "sent", std::nullopt},
      {R"({"CODE":404,"Msg":"No such account"})", 404, "No such account", std::nullopt},
      {R"({"code":500,"msg":null})", 500, std::nullopt, std::nullopt},
      {R"({"code":200,"data":{"a":[1,true,"x"]},"extra":{"ignored":[]}})", 200, "ok",
       R"({"a":[1,true,"x"]})"},
      {R"({"code":200,"DATA":"/login.html"})", 200, "ok", R"("/login.html")"},
      {R"({"code":200,"data":[]})", 200, "ok", "[]"},
      {R"({"code":200,"data":null})", 200, "ok", std::nullopt},
      // The later of two keys wins.
      {R"({"code":1,"Code":2})", 2, "ok", std::nullopt},
      {" {\"code\" : -7 } ", -7, "ok", std::nullopt},
  };
  for (const Case& c : cases) {
    WebApiResult read = WebApiResult::FromJson(c.json);
    EXPECT_EQ(read.code, c.code) << c.json;
    EXPECT_EQ(read.msg, c.msg) << c.json;
    EXPECT_EQ(read.SerializedData, c.data) << c.json;
  }
}

TEST(WebApiResultTest, ReadingRefusesTextThatIsNotAnEnvelope) {
  // The whole text must be one object, with nothing after it. The code must be an integer that
  // fits 32 bits: 4294967296 is 2 to the power 32, which would become 0 if cut down. Unlike the
  // message, the code may not be null.
  const char* cases[] = {
      "",
      "not json",
      R"({"code":200)",
      R"({"code":200}{})",
      R"({"code":"200"})",
      R"({"code":null})",
      R"({"code":true})",
      R"({"code":200.5})",
      R"({"code":4294967296})",
      R"({"msg":5})",
      R"({"msg":["a"]})",
      "[]",
      "\"ok\"",
      "null",
      R"({"code":200,})",
  };
  for (const char* text : cases)
    EXPECT_THROW(WebApiResult::FromJson(text), std::invalid_argument) << text;
}

TEST(WebApiResultTest, WhatIsWrittenReadsBackTheSame) {
  AccountsPayload payload;
  // The null entry checks that a gap inside a list survives the trip.
  payload.domains = std::vector<std::optional<std::string>>{"a.com", std::nullopt};
  WebApiResult written(201, "done", payload);
  WebApiResult read = WebApiResult::FromJson(written.ToJson());
  EXPECT_EQ(read.code, 201);
  EXPECT_EQ(read.msg, "done");
  // The data is compared as text, so reading must not reorder or reformat it.
  EXPECT_EQ(read.SerializedData, written.SerializedData);
}

}  // namespace
}  // namespace web
