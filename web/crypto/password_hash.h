#pragma once
// Console account passwords. New hashes are "pbkdf2-sha256$<count>$<Base64 salt>$<Base64 key>"
// (PBKDF2-HMAC-SHA256, 16-byte salt, 32-byte key, 600,000 rounds when written here; the count is
// read from the stored text, so fixtures may seed cheaper ones). The older form, MD5 of
// "password,salt" as 32 upper-case hexadecimal digits, still verifies and is reported as in need
// of an upgrade. Derivations run in a place of a DerivationPool, so that a flood of sign-ins
// queues instead of taking every core; the forms without a place take one in the shared pool
// and throw DerivationPoolBusy when it is full.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/crypto/derivation_pool.h"

namespace web {

// The bare derivation, outside the pool: `length` bytes of PBKDF2-HMAC-SHA256.
std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, int rounds,
                         size_t length);

struct Pbkdf2Hash {
  int rounds = 0;
  std::string salt;
  std::string key;
};
// A stored text of the current form, read strictly (canonical Base64, a salt, a 32-byte key, a
// count of 1 to 10,000,000 in plain digits); none for anything else.
std::optional<Pbkdf2Hash> ParsePbkdf2Hash(std::string_view stored);

class PasswordHash {
 public:
  static constexpr int kRounds = 600000;

  struct Verdict {
    bool matches = false;
    // The stored text is of the older form (or fewer rounds): rewrite it at this sign-in.
    bool needs_upgrade = false;
  };

  // A new salt every call.
  static std::string Hash(const std::string& password, DerivationPool::Place& place);
  static std::string Hash(const std::string& password);
  // `legacy_salt` is the account's Salt, which only the older form uses. A text of neither
  // form never matches. Constant-time compares.
  static Verdict Verify(const std::string& password, const std::string& stored,
                        const std::string& legacy_salt, DerivationPool::Place& place);
  static Verdict Verify(const std::string& password, const std::string& stored,
                        const std::string& legacy_salt);
  // Costs one derivation and matches nothing: answers for unknown accounts take as long as
  // answers for known ones.
  static void BurnOneDerivation(const std::string& password, DerivationPool::Place& place);
};

}  // namespace web
