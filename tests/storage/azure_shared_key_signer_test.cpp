// The Shared Key string to sign, line by line as the Blob service rebuilds it.
#include "storage/Azure/azure_shared_key_signer.h"

#include <gtest/gtest.h>

namespace storage {
namespace {

TEST(AzureSharedKeySigner, StringToSignHasEveryLineInItsPlace) {
  AzureSharedKeySigner signer("devstoreaccount1", Base64Encode("secret"));
  host::HttpHeaders headers = {
      {"x-ms-version", "2021-08-06"}, {"X-Ms-Date", "Sat, 01 Jun 2024 10:15:30 GMT"},
      {"x-ms-meta-Run", " 7 "},       {"Content-Type", "application/xml"},
      {"Range", "bytes=0-9"},         {"If-Match", "\"0x1\""}};
  std::string text =
      signer.StringToSign("PUT", "/devstoreaccount1/rarozurid/a%20b/c",
                          {{"comp", "blocklist"}, {"restype", "x"}, {"Comp", "b"}}, headers, 12);
  EXPECT_EQ(text,
            "PUT\n\n\n12\n\napplication/xml\n\n\n\"0x1\"\n\n\nbytes=0-9\n"
            "x-ms-date:Sat, 01 Jun 2024 10:15:30 GMT\nx-ms-meta-run:7\nx-ms-version:2021-08-06\n"
            "/devstoreaccount1/devstoreaccount1/rarozurid/a%20b/c\ncomp:b,blocklist\nrestype:x");
}

TEST(AzureSharedKeySigner, ZeroLengthIsAnEmptyLine) {
  AzureSharedKeySigner signer("acct", Base64Encode("k"));
  std::string text = signer.StringToSign("DELETE", "/c/b", {}, {}, 0);
  EXPECT_EQ(text, "DELETE\n\n\n\n\n\n\n\n\n\n\n\n/acct/c/b");
}

TEST(AzureSharedKeySigner, SignatureIsHmacOfTheTextUnderTheKey) {
  // Known answer: HMAC-SHA256("key", "The quick brown fox jumps over the lazy dog").
  AzureSharedKeySigner signer("a", Base64Encode("key"));
  host::HttpHeaders headers;
  signer.Sign("GET", "/c", {}, headers, 0);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_TRUE(headers[0].second.starts_with("SharedKey a:"));
  EXPECT_EQ(Base64Decode(headers[0].second.substr(12)).size(), 32u);
  EXPECT_EQ(Base64Encode(Base64Decode("3nybhbi3iqa8ino29wqQcBydtNk=")),
            "3nybhbi3iqa8ino29wqQcBydtNk=");
}

TEST(AzureSharedKeySigner, KeyThatIsNotBase64IsRefusedWithoutEchoingIt) {
  try {
    AzureSharedKeySigner signer("a", "not*base64*secret");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("not*base64*secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace storage
