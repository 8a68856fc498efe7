// The stored Gmail message: raw downloads, part trees, and Google's string-typed counters.
#include <gtest/gtest.h>

#include "records/gmail_message.h"
#include "records/json_error.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Rewrite;
using records_test::Write;

TEST(GmailMessageTest, RawTextIsKeptExactlyAsDelivered) {
  // base64url with its own alphabet and padding; never decoded or re-encoded.
  const std::string raw = "VG8gOiBib2JAZXhhbXBsZS5vcmcNCg-_-_==";
  const auto message = Read<GmailMessage>(R"({"raw":")" + raw + R"(","id":"m1"})");
  EXPECT_EQ(message.Raw, raw);
  EXPECT_EQ(Write(message), R"({"id":"m1","raw":")" + raw + R"("})");
}

TEST(GmailMessageTest, LabelsAbsentOrEmptyStayAsGoogleSentThem) {
  EXPECT_EQ(Rewrite<GmailMessage>(R"({"id":"a"})"), R"({"id":"a"})");
  EXPECT_EQ(Rewrite<GmailMessage>(R"({"id":"a","labelIds":[]})"), R"({"id":"a","labelIds":[]})");
}

TEST(GmailMessageTest, PartTreeKeepsItsOrderAndRepeatedHeaders) {
  const std::string google = R"({"payload":{"partId":"","mimeType":"multipart/mixed",
    "headers":[{"name":"Received","value":"b"},{"name":"Received","value":"a"},{"name":"To","value":"x"}],
    "body":{"size":0},
    "parts":[{"partId":"0","mimeType":"text/plain","body":{"size":3,"data":"aGk_"}},
             {"partId":"1","mimeType":"multipart/alternative","parts":[
                {"partId":"1.0","filename":"r.pdf","body":{"attachmentId":"ANGjdJ8","size":"1024"}}]}]}})";
  EXPECT_EQ(
      Rewrite<GmailMessage>(google),
      R"({"payload":{"body":{"size":0},"headers":[{"name":"Received","value":"b"},)"
      R"({"name":"Received","value":"a"},{"name":"To","value":"x"}],)"
      R"("mimeType":"multipart/mixed","partId":"",)"
      R"("parts":[{"body":{"data":"aGk_","size":3},"mimeType":"text/plain","partId":"0"},)"
      R"({"mimeType":"multipart/alternative","partId":"1","parts":[)"
      R"({"body":{"attachmentId":"ANGjdJ8","size":1024},"filename":"r.pdf","partId":"1.0"}]}]}})");
}

TEST(GmailMessageTest, NullTextIsNoMessageAndBadCountersFail) {
  EXPECT_FALSE(JsonSerializer::Deserialize<GmailMessage>(
      "null", GoogleBackupJson::GetTypeInfo<GmailMessage>()));
  EXPECT_THROW(Read<GmailMessage>(R"({"historyId":"abc"})"), JsonError);
  EXPECT_THROW(Read<GmailMessage>(R"({"internalDate":"1717236000000.5"})"), JsonError);
  EXPECT_THROW(Read<GmailMessage>(R"({"sizeEstimate":"4294967296"})"), JsonError);
}

TEST(GmailMessageTest, ClassificationLabelsAndEntityTags) {
  EXPECT_EQ(
      Rewrite<GmailMessage>(R"({"etag":"e","classificationLabelValues":[{"labelId":"L","etag":"f",)"
                            R"("fields":[{"selection":"s","fieldId":"F"}]}]})"),
      R"({"classificationLabelValues":[{"fields":[{"fieldId":"F","selection":"s"}],"labelId":"L",)"
      R"("eTag":"f"}],"eTag":"e"})");
}

}  // namespace
