/*
 * Reads service-account JSON into a record of optional strings by matching each member of the root
 * object against a table of names and target fields. Malformed text, a root that is neither object
 * nor null, or a known member of the wrong type throws InvalidDataException. Missing members are
 * not reported, so callers must check the fields they need.
 */
#include "google/google_service_account.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "google/google_errors.h"

namespace google {
namespace {

// The sizes must match first, because std::equal reads b for the whole length of a. The casts
// matter because tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<GoogleServiceAccount> GoogleServiceAccount::Parse(std::string_view text) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The reader's message quotes what it read, which may be the private key.
    throw InvalidDataException("Service-account JSON is not valid JSON (byte " +
                               std::to_string(e.byte) + ").");
  }
  if (root.is_null())
    return std::nullopt;
  if (!root.is_object()) {
    throw InvalidDataException("The service-account JSON must be an object.");
  }
  GoogleServiceAccount out;
  // The targets point into out, so the table is valid only while out lives.
  std::pair<const char*, std::optional<std::string>*> members[] = {
      {"type", &out.type},
      {"project_id", &out.project_id},
      {"private_key_id", &out.private_key_id},
      {"private_key", &out.private_key},
      {"client_email", &out.client_email},
      {"client_id", &out.client_id},
      {"auth_uri", &out.auth_uri},
      {"token_uri", &out.token_uri},
      {"auth_provider_x509_cert_url", &out.auth_provider_x509_cert_url},
      {"client_x509_cert_url", &out.client_x509_cert_url},
      {"universe_domain", &out.universe_domain},
  };
  // Members come in sorted key order, not text order: with both "TYPE" and "type" present, the
  // lowercase one comes last and wins. Unknown names match nothing and are ignored.
  for (const auto& [key, value] : root.items()) {
    for (auto& [name, target] : members) {
      if (!SameName(key, name))
        continue;
      if (value.is_null()) {
        target->reset();
      } else if (value.is_string()) {
        *target = value.get<std::string>();
      } else {
        // Names the member but leaves out its value.
        throw InvalidDataException(std::string("The JSON value of '") + name +
                                   "' could not be converted to a string.");
      }
    }
  }
  return out;
}

}  // namespace google
