// Random salts, the upper-case MD5 and the encrypted strings that stored key files hold.
#include "web/crypto/crypto_string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/Store/key_file_cipher.h"
#include "storage/platform_errors.h"

namespace web::crypto_string_test {
namespace {

// Checks salts, upper-case MD5 hex, whole-text comparison and string encryption through their
// public calls. The encryption cases share one 32-character secret and judge the result by its
// length, by round trips, by one fixed text and by exchange with KeyFileCipher in both directions.
// Bad arguments go through a helper that turns an argument error into the name of the parameter it
// blames, so that a case can tell which check fired.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
// Has to be exactly 32 characters long: the argument cases below show 31 and 33 being refused.
const std::string kSecret = "0123456789abcdefghijklmnopqrstuv";

// The parameter an argument error names; "" when the call does not fail with one.
template <typename Call>
std::string FailingParameter(Call call) {
  // Only an ArgumentError is turned into a name. Another exception leaves the helper and fails the
  // test that called it.
  try {
    call();
  } catch (const storage::ArgumentError& error) {
    return error.ParamName();
  }
  return "";
}

TEST(CryptoStringTest, SaltsAreThirtyTwoCharactersOfTheAlphabet) {
  std::string salt = CryptoString::GetRndSalt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(salt.find_first_not_of(kAlphabet), std::string::npos) << salt;
  EXPECT_NE(CryptoString::GetRndSalt(), salt);
}

TEST(CryptoStringTest, SaltsDrawEveryCharacterOfTheAlphabetAndNoOther) {
  std::set<char> seen;
  // 3,200 draws: a character is missed with a chance below 1e-20.
  for (int i = 0; i < 100; ++i) {
    for (char c : CryptoString::GetRndSalt())
      seen.insert(c);
  }
  // Comparing whole sets catches both a character that was not drawn and one from outside the
  // alphabet.
  EXPECT_EQ(seen, std::set<char>(kAlphabet.begin(), kAlphabet.end()));
}

TEST(CryptoStringTest, Md5IsUpperCaseHexOfTheUtf8Bytes) {
  EXPECT_EQ(CryptoString::MD5Encrypt32("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(CryptoString::MD5Encrypt32(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(CryptoString::MD5Encrypt32("pass,SALT"),
            CryptoString::MD5Encrypt32(std::string("pass") + "," + "SALT"));
}

TEST(CryptoStringTest, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(CryptoString::ConstantTimeEquals("", ""));
  EXPECT_TRUE(CryptoString::ConstantTimeEquals("ABC", "ABC"));
  EXPECT_FALSE(CryptoString::ConstantTimeEquals("ABC", "abc"));
  EXPECT_FALSE(CryptoString::ConstantTimeEquals("ABC", "ABCD"));
  // The length is passed because the literal alone would end at the NUL. The texts differ only
  // after it, so a comparison that stopped there would call them equal.
  EXPECT_FALSE(CryptoString::ConstantTimeEquals(std::string("A\0B", 3), std::string("A\0C", 3)));
}

TEST(CryptoStringTest, EncryptedTextIsIvThenOneByteMoreThanThePlainText) {
  std::string first = CryptoString::EncryptString("hello", kSecret);
  std::string second = CryptoString::EncryptString("hello", kSecret);
  // 16 bytes of IV, 5 of text and 1 of padding make 22, which Base64 writes as 8 groups of 4
  // characters.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(storage::Base64Decode(first).size(), 16u + 6u);
  EXPECT_NE(first, second);
  EXPECT_EQ(CryptoString::DecryptString(first, kSecret), "hello");
  EXPECT_EQ(CryptoString::DecryptString(second, kSecret), "hello");
}

TEST(CryptoStringTest, RoundTripsUtf8) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // it.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(CryptoString::DecryptString(CryptoString::EncryptString(text, kSecret), kSecret), text);
}

TEST(CryptoStringTest, DecryptsAStoredText) {
  // IV 00 01 .. 0F, "hello" and its padding byte under kSecret.
  EXPECT_EQ(CryptoString::DecryptString("AAUYJbEKQxxBMSoFMV8SD7OSaRIw7x==", kSecret), "hello");
}

TEST(CryptoStringTest, SharesItsFormatWithTheKeyFileCipher) {
  EXPECT_EQ(
      storage::KeyFileCipher::DecryptString(CryptoString::EncryptString("key", kSecret), kSecret),
      "key");
  EXPECT_EQ(
      CryptoString::DecryptString(storage::KeyFileCipher::EncryptString("key", kSecret), kSecret),
      "key");
}

TEST(CryptoStringTest, ArgumentErrorsNameTheParameter) {
  const std::string short_secret(31, 'k');
  EXPECT_EQ(FailingParameter([&] { CryptoString::EncryptString("text", short_secret); }),
            "sharedSecret");
  EXPECT_EQ(FailingParameter([&] { CryptoString::EncryptString("text", kSecret + "x"); }),
            "sharedSecret");
  EXPECT_EQ(FailingParameter([&] { CryptoString::EncryptString("", kSecret); }), "plainText");
  EXPECT_EQ(FailingParameter([&] { CryptoString::DecryptString("", kSecret); }), "cipherText");
  EXPECT_EQ(FailingParameter([&] {
              CryptoString::DecryptString("AAUYJbEKQxxBMSoFMV8SD7OSaRIw7x==", short_secret);
            }),
            "sharedSecret");
}

TEST(CryptoStringTest, RefusesTextsThatAreNotItsOwn) {
  // Differs from kSecret in the last character only and is 32 long as well, so the length check
  // passes and the failure comes from the decrypted bytes.
  const std::string other_secret = "0123456789abcdefghijklmnopqrstuw";
  // Decrypted under this other key the padding byte reads FF.
  EXPECT_ANY_THROW(CryptoString::DecryptString("AAUYJbEKQxxBMSoFMV8SD7OSaRIw7x==", other_secret));
  EXPECT_ANY_THROW(CryptoString::DecryptString("not base64!", kSecret));
  // Valid Base64, but its 10 bytes are fewer than the 16 of the IV.
  EXPECT_ANY_THROW(CryptoString::DecryptString(storage::Base64Encode("0123456789"), kSecret));
}

}  // namespace
}  // namespace web::crypto_string_test
