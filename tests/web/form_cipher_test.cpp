// The counter-mode cipher of encrypted forms against the published AES-CTR vectors and against
// key-stream blocks made by hand from AES-ECB of the counters it must use.
#include "web/crypto/aes_managed_ctr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "storage/platform_errors.h"
#include "support_bytes.h"

namespace web::form_cipher_test {
namespace {

using test_util::FromHex;
using test_util::ToHex;

// Checks the counter-mode transform against fixed vectors and against a key stream built
// separately. The helpers encrypt each expected counter block with plain AES-256 and join the
// results, and a transform of zeros has to give exactly these bytes. Further cases cover the key
// sizes, the carry in the counter, text handed over in pieces and the refusal of other sizes. The
// blanks in the hex texts only divide them for reading.
const std::string kPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const std::string kCounter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const std::string kKey256 =
    FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// AES-256 of one block, the reference for key-stream blocks.
std::string EncryptBlock(const std::string& key, const std::string& block) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // EVP_EncryptUpdate may write up to one block less a byte beyond its input, 31 bytes for 16, so
  // there is room for two blocks.
  std::string out(32, '\0');
  int written = 0;
  EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  // Without padding a whole block comes out of the update at once. That is why no final call
  // follows and the result is cut to the bytes written.
  EVP_CIPHER_CTX_set_padding(context, 0);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<size_t>(written));
  return out;
}

// The key stream of the given counters, one block each.
std::string KeyStream(const std::vector<std::string>& counters) {
  std::string stream;
  for (const std::string& counter : counters)
    stream += EncryptBlock(kKey256, FromHex(counter));
  return stream;
}

TEST(FormCipherTest, EncryptsTheNistCtrAes256Vectors) {
  EXPECT_EQ(ToHex(AesManagedCtr::Transform(kKey256, kCounter, kPlain)),
            "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
            "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
}

TEST(FormCipherTest, DecryptsByEncrypting) {
  std::string cipher = AesManagedCtr::Transform(kKey256, kCounter, kPlain);
  // Encrypting combines the text with the key stream by exclusive or, so a second pass with the
  // same key and counter takes it off again.
  EXPECT_EQ(AesManagedCtr::Transform(kKey256, kCounter, cipher), kPlain);
}

TEST(FormCipherTest, AcceptsEveryAesKeySize) {
  // A 16-byte key here and a 24-byte key below. With the 32-byte key of the other cases, these are
  // the three sizes of AES.
  EXPECT_EQ(ToHex(AesManagedCtr::Transform(FromHex("2b7e151628aed2a6abf7158809cf4f3c"), kCounter,
                                           kPlain.substr(0, 16))),
            "874d6191b620e3261bef6864990db6ce");
  EXPECT_EQ(
      ToHex(AesManagedCtr::Transform(FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"),
                                     kCounter, kPlain.substr(0, 16))),
      "1abc932417521ca24f2b0459fe7e6e0b");
}

TEST(FormCipherTest, KeepsTheLengthOfTheText) {
  // Counter mode needs no padding, so an empty text stays empty and one byte gives one byte.
  EXPECT_EQ(AesManagedCtr::Transform(kKey256, kCounter, ""), "");
  EXPECT_EQ(AesManagedCtr::Transform(kKey256, kCounter, "x").size(), 1u);
}

// The iv and the counter blocks expected from it, in order and in hex. The number of counters also
// sets how much text the test transforms.
struct CounterCase {
  const char* iv;
  std::vector<std::string> counters;
};

class FormCipherCounterTest : public testing::TestWithParam<CounterCase> {};

TEST_P(FormCipherCounterTest, UsesTheIvThenItsSuccessors) {
  const CounterCase& c = GetParam();
  // Zeros come out as the key stream itself. Three counters give 48 - 15 = 33 bytes, two whole
  // blocks and one byte of the third, and two counters give 17.
  std::string zeros(16 * c.counters.size() - 15, '\0');  // reaches into the last block
  std::string expected = KeyStream(c.counters).substr(0, zeros.size());
  EXPECT_EQ(ToHex(AesManagedCtr::Transform(kKey256, FromHex(c.iv), zeros)), ToHex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Counters, FormCipherCounterTest,
    testing::Values(
        // 33 bytes: the blocks of IV, IV + 1 and IV + 2.
        CounterCase{"000102030405060708090a0b0c0d0e0f",
                    {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e10",
                     "000102030405060708090a0b0c0d0e11"}},
        // A last byte of FF carries into the byte before it.
        CounterCase{"000102030405060708090a0b0c0d0eff",
                    {"000102030405060708090a0b0c0d0eff", "000102030405060708090a0b0c0d0f00"}},
        // The carry runs through every byte of FF.
        CounterCase{"00ffffffffffffffffffffffffffffff",
                    {"00ffffffffffffffffffffffffffffff", "01000000000000000000000000000000"}},
        // All ones wrap to zero.
        CounterCase{"ffffffffffffffffffffffffffffffff",
                    {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000",
                     "00000000000000000000000000000001"}}));

TEST(FormCipherTest, PiecesOfAnySizeGiveWhatOneCallGives) {
  // 300 bytes are 18 whole blocks and 12 bytes, so the text does not end on a block boundary.
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += static_cast<char>(i * 7);
  const std::string whole = AesManagedCtr::Transform(kKey256, kCounter, text);
  StreamCipher cipher(kKey256, kCounter);
  std::string pieces;
  size_t at = 0;
  // 1, 3 and 12 fill the first block, 0 must change nothing, and 17 then 15 step over a boundary
  // and come back to one. These pieces take 198 bytes, and the call after the loop takes the other
  // 102. The cipher has to keep its place within a block between calls, although the method is
  // named for a final block.
  for (size_t size : {1, 3, 12, 0, 16, 17, 15, 31, 33, 5, 64, 1}) {
    pieces += cipher.TransformFinalBlock(std::string_view(text).substr(at, size));
    at += size;
  }
  pieces += cipher.TransformFinalBlock(std::string_view(text).substr(at));
  EXPECT_EQ(ToHex(pieces), ToHex(whole));
}

TEST(FormCipherTest, RefusesKeysAndIvsOfOtherSizes) {
  // Gives the parameter the constructor refuses, or an empty text when it accepts both sizes.
  auto parameter = [](size_t key_size, size_t iv_size) -> std::string {
    try {
      StreamCipher cipher(std::string(key_size, 'k'), std::string(iv_size, 'i'));
    } catch (const storage::ArgumentError& error) {
      return error.ParamName();
    }
    return "";
  };
  EXPECT_EQ(parameter(31, 16), "key");
  EXPECT_EQ(parameter(0, 16), "key");
  EXPECT_EQ(parameter(64, 12), "key");  // the key is checked first
  EXPECT_EQ(parameter(32, 12), "iv");
  EXPECT_EQ(parameter(32, 17), "iv");
  EXPECT_EQ(parameter(32, 16), "");
}

}  // namespace
}  // namespace web::form_cipher_test
