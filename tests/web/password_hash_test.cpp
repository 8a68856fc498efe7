// Account password hashes: the derivation against RFC 7914's vectors, the stored form, the older
// MD5 form and its upgrade, and stored texts that must never match.
#include "web/crypto/password_hash.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "storage/Azure/azure_shared_key_signer.h"
#include "support_bytes.h"
#include "web/crypto/crypto_string.h"

namespace web::password_hash_test {
namespace {

using test_util::ToHex;

// A stored hash of the current form, made with a count cheap enough for tests.
std::string StoredHash(const std::string& password, int rounds, size_t key_size = 32) {
  // The salt is fixed, so the stored text is the same on each run and Damaged can look for parts
  // of it; its 16 bytes become 24 Base64 characters ending in "Zg==".
  const std::string salt = "0123456789abcdef";
  // Four fields are joined by dollar signs: the scheme, the rounds in decimal, the salt and the
  // derived key. The key really is derived from the password, so a text built here matches unless
  // something in it is then spoiled.
  return "pbkdf2-sha256$" + std::to_string(rounds) + "$" + storage::Base64Encode(salt) + "$" +
         storage::Base64Encode(Pbkdf2Sha256(password, salt, rounds, key_size));
}

// Both keys are 64 bytes, twice the 32 bytes SHA-256 gives, so the derivation has to compute two
// blocks and join them. One round checks the block layout by itself, 80000 rounds check the
// repeated folding.
TEST(PasswordHashTest, DerivesTheRfc7914Vectors) {
  EXPECT_EQ(ToHex(Pbkdf2Sha256("passwd", "salt", 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(ToHex(Pbkdf2Sha256("Password", "NaCl", 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(PasswordHashTest, WritesTheCurrentFormWithANewSaltEachTime) {
  const std::string first = PasswordHash::Hash("correct horse");
  const std::string second = PasswordHash::Hash("correct horse");
  const std::string prefix = "pbkdf2-sha256$600000$";
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test
  // that does not search the rest.
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  const std::string rest = first.substr(prefix.size());
  const size_t dollar = rest.find('$');
  ASSERT_NE(dollar, std::string::npos) << first;
  EXPECT_EQ(storage::Base64Decode(rest.substr(0, dollar)).size(), 16u) << first;
  EXPECT_EQ(storage::Base64Decode(rest.substr(dollar + 1)).size(), 32u) << first;
  // 16 salt bytes take 24 characters, 32 key bytes take 44, and one dollar sign stands between
  // them, 69 in all. Unpadded Base64 would be shorter and fail here.
  EXPECT_EQ(rest.size(), 24u + 1u + 44u) << first;  // padded Base64
  // The password is the same, so the texts can differ by the salt and the key that follows from
  // it.
  EXPECT_NE(first, second);

  PasswordHash::Verdict right = PasswordHash::Verify("correct horse", first, "");
  EXPECT_TRUE(right.matches);
  EXPECT_FALSE(right.needs_upgrade);
}

TEST(PasswordHashTest, ReadsTheCountFromTheStoredText) {
  // 1000 rounds are far below the 600000 that Hash writes. Verify must derive with the stored
  // count, or the key would differ and the right password would fail.
  const std::string stored = StoredHash("s3cret", 1000);
  // The third argument is the separate salt of the older form; the current form carries its own,
  // so an unrelated text here must not change the verdict.
  PasswordHash::Verdict right = PasswordHash::Verify("s3cret", stored, "ignored");
  EXPECT_TRUE(right.matches);
  EXPECT_TRUE(right.needs_upgrade);  // fewer rounds than are written now
  PasswordHash::Verdict wrong = PasswordHash::Verify("s3cre", stored, "ignored");
  EXPECT_FALSE(wrong.matches);
  // An upgrade is asked for along with a match only, although this hash has too few rounds: a
  // wrong password must not lead to a new hash.
  EXPECT_FALSE(wrong.needs_upgrade);
}

TEST(PasswordHashTest, TheOlderFormVerifiesInUpperCaseAndAsksForAnUpgrade) {
  // The older form is the MD5 text of password, comma and salt. The salt is not part of that text,
  // so Verify has to be given it.
  const std::string legacy = CryptoString::MD5Encrypt32("s3cret,SALTSALT");
  PasswordHash::Verdict right = PasswordHash::Verify("s3cret", legacy, "SALTSALT");
  EXPECT_TRUE(right.matches);
  EXPECT_TRUE(right.needs_upgrade);
  EXPECT_FALSE(PasswordHash::Verify("s3cret", legacy, "OTHERSALT").matches);

  std::string lower = legacy;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Guards the next check: a digest made up of digits alone would be unchanged by tolower, and the
  // comparison would then prove nothing.
  ASSERT_NE(lower, legacy);
  EXPECT_FALSE(PasswordHash::Verify("s3cret", lower, "SALTSALT").matches);
}

TEST(PasswordHashTest, ReadsItsOwnFormBack) {
  std::optional<Pbkdf2Hash> hash = ParsePbkdf2Hash(StoredHash("s3cret", 1000));
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rounds, 1000);
  EXPECT_EQ(hash->salt, "0123456789abcdef");
  // The key comes back as raw bytes, already decoded, so it can be compared directly with a fresh
  // derivation.
  EXPECT_EQ(hash->key, Pbkdf2Sha256("s3cret", "0123456789abcdef", 1000, 32));
}

// StoredHash("s3cret", 1000) with one defect: a lenient reader would overlook each and find a
// match (or spend ten million rounds).
std::string Damaged(const std::string& from, const std::string& to) {
  std::string text = StoredHash("s3cret", 1000);
  // The text to replace must occur in the hash: find would otherwise return npos and replace would
  // throw std::out_of_range. Its first occurrence is the one replaced.
  return text.replace(text.find(from), from.size(), to);
}

class PasswordHashMalformedTest : public testing::TestWithParam<std::string> {};

TEST_P(PasswordHashMalformedTest, IsNotReadAsAHash) {
  EXPECT_EQ(ParsePbkdf2Hash(GetParam()), std::nullopt) << GetParam();
}

// The count is tried with a sign, a blank, trailing letters, zero, one above ten million, a value
// too large for a 32-bit int, and an empty field before it. The keys of 31 and 33 bytes are
// correctly derived, so just their length, one off 32, rules them out.
INSTANTIATE_TEST_SUITE_P(
    Texts, PasswordHashMalformedTest,
    testing::Values("", "pbkdf2-sha256$", "pbkdf2-sha256$1000$$", Damaged("$1000$", "$+1000$"),
                    Damaged("$1000$", "$ 1000$"), Damaged("$1000$", "$1000x$"),
                    Damaged("$1000$", "$0$"), Damaged("$1000$", "$10000001$"),
                    Damaged("$1000$", "$999999999999$"), Damaged("$1000$", "$$1000$"),
                    Damaged("pbkdf2-sha256", "PBKDF2-SHA256"),
                    Damaged("$MDEy", "$ MDEy"),                   // a blank inside Base64
                    Damaged("Zg==$", "Zg$"),                      // padding left out
                    Damaged("$MDEyMzQ1Njc4OWFiY2RlZg==$", "$$"),  // no salt
                    StoredHash("s3cret", 1000) + "\n", StoredHash("s3cret", 1000) + "$",
                    StoredHash("s3cret", 1000, 31), StoredHash("s3cret", 1000, 33)));

TEST(PasswordHashTest, AMalformedHashNeverMatches) {
  // The password is right and "+1000" would read as 1000 in a lenient number parser, so the strict
  // reading of the count is all that prevents a match here.
  PasswordHash::Verdict verdict =
      PasswordHash::Verify("s3cret", Damaged("$1000$", "$+1000$"), "SALTSALT");
  EXPECT_FALSE(verdict.matches);
  EXPECT_FALSE(verdict.needs_upgrade);
}

}  // namespace
}  // namespace web::password_hash_test
