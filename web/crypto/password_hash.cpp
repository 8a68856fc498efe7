/*
 * Turns a password into a stored text and checks a password against such a text. Hash draws a
 * salt, derives a key and joins both with the round count; Verify parses that text, derives again
 * with the stored salt and count, and compares. A text that does not parse is checked as the older
 * MD5 form, after a derivation whose result is thrown away. The overloads without a place take one
 * from the shared pool and hold it until they return.
 */
#include "web/crypto/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>

#include "storage/Azure/azure_shared_key_signer.h"
#include "web/crypto/crypto_string.h"

namespace web {
namespace {

constexpr std::string_view kPbkdf2Prefix = "pbkdf2-sha256$";
constexpr size_t kPbkdf2SaltSize = 16;
constexpr size_t kPbkdf2KeySize = 32;
// Stored counts beyond this are refused: a damaged or planted record must not tie up a core
// for minutes.
constexpr int kPbkdf2MaxRounds = 10'000'000;

// Only the canonical Base64 of some bytes: no blanks, no stray padding.
std::optional<std::string> DecodeCanonicalBase64(std::string_view text) {
  try {
    // A decoder may accept several spellings of the same bytes, so the result is encoded again and
    // must give back the exact input.
    std::string bytes = storage::Base64Decode(std::string(text));
    if (storage::Base64Encode(bytes) != text)
      return std::nullopt;
    return bytes;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<int> ParsePbkdf2Rounds(std::string_view text) {
  // Eight digits reach 99,999,999 at most, so the sum below cannot overflow an int; the real limit
  // is checked after the loop. Leading zeros pass: "00600000" reads as 600000.
  if (text.empty() || text.size() > 8)
    return std::nullopt;
  int rounds = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    rounds = rounds * 10 + (c - '0');
  }
  if (rounds < 1 || rounds > kPbkdf2MaxRounds)
    return std::nullopt;
  return rounds;
}

DerivationPool::Place SharedPlace() {
  std::optional<DerivationPool::Place> place = DerivationPool::Shared().Enter();
  if (!place)
    throw DerivationPoolBusy();
  return std::move(*place);
}

}  // namespace

std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, int rounds,
                         size_t length) {
  if (rounds < 1)
    throw std::invalid_argument("The round count must be positive.");
  // OpenSSL takes these lengths as int, so a larger size would change its value in the casts
  // below.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX)
    throw std::invalid_argument("The derivation's input is too long.");
  std::string key(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), rounds, EVP_sha256(),
                        static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    throw std::runtime_error("The password derivation failed.");
  return key;
}

std::optional<Pbkdf2Hash> ParsePbkdf2Hash(std::string_view stored) {
  if (!stored.starts_with(kPbkdf2Prefix))
    return std::nullopt;
  stored.remove_prefix(kPbkdf2Prefix.size());
  // With the prefix gone, "600000$salt$key" has its separators at 6 and 11: the count is 0 to 5,
  // the salt 7 to 10 and the key starts at 12. A third separator refuses the text.
  size_t first = stored.find('$');
  if (first == std::string_view::npos)
    return std::nullopt;
  size_t second = stored.find('$', first + 1);
  if (second == std::string_view::npos || stored.find('$', second + 1) != std::string_view::npos)
    return std::nullopt;
  std::optional<int> rounds = ParsePbkdf2Rounds(stored.substr(0, first));
  std::optional<std::string> salt =
      DecodeCanonicalBase64(stored.substr(first + 1, second - first - 1));
  std::optional<std::string> key = DecodeCanonicalBase64(stored.substr(second + 1));
  // Verify derives as many bytes as the stored key has, so the length is pinned here.
  if (!rounds || !salt || salt->empty() || !key || key->size() != kPbkdf2KeySize)
    return std::nullopt;
  return Pbkdf2Hash{*rounds, *std::move(salt), *std::move(key)};
}

std::string PasswordHash::Hash(const std::string& password, DerivationPool::Place& place) {
  std::string salt(kPbkdf2SaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("The random source failed.");
  std::string key = place.Derive(password, salt, kRounds, kPbkdf2KeySize);
  std::string text = std::string(kPbkdf2Prefix) + std::to_string(kRounds) + "$" +
                     storage::Base64Encode(salt) + "$" + storage::Base64Encode(key);
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

std::string PasswordHash::Hash(const std::string& password) {
  DerivationPool::Place place = SharedPlace();
  return Hash(password, place);
}

PasswordHash::Verdict PasswordHash::Verify(const std::string& password, const std::string& stored,
                                           const std::string& legacy_salt,
                                           DerivationPool::Place& place) {
  if (std::optional<Pbkdf2Hash> hash = ParsePbkdf2Hash(stored)) {
    std::string key = place.Derive(password, hash->salt, hash->rounds, hash->key.size());
    bool matches = CryptoString::ConstantTimeEquals(key, hash->key);
    OPENSSL_cleanse(key.data(), key.size());
    // An upgrade is asked for only on a match, since rewriting needs the right password: 1,000
    // stored rounds give {true, true} on a match and {false, false} otherwise; 600,000 or more
    // give {true, false} on a match.
    return Verdict{matches, matches && hash->rounds < kRounds};
  }
  // The older form (or none) costs what a current one does, so that the answer's time does not
  // tell which form an account has.
  BurnOneDerivation(password, place);
  // A text that has the current prefix but failed to parse is compared here as well. A match in
  // this form asks for an upgrade whatever else holds.
  bool matches = CryptoString::ConstantTimeEquals(
      CryptoString::MD5Encrypt32(password + "," + legacy_salt), stored);
  return Verdict{matches, matches};
}

PasswordHash::Verdict PasswordHash::Verify(const std::string& password, const std::string& stored,
                                           const std::string& legacy_salt) {
  DerivationPool::Place place = SharedPlace();
  return Verify(password, stored, legacy_salt, place);
}

void PasswordHash::BurnOneDerivation(const std::string& password, DerivationPool::Place& place) {
  // Salt length, rounds and key length equal those in Hash, so the work is the same; the salt's
  // content does not matter because the key is discarded.
  static const std::string kBurnSalt(kPbkdf2SaltSize, '\x5c');
  std::string key = place.Derive(password, kBurnSalt, kRounds, kPbkdf2KeySize);
  OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace web
