#include "google/key_json_error.h"

#include <nlohmann/json.hpp>

#include <string>

#include "google/google_errors.h"

namespace google {

void RethrowKeyJsonErrorWithoutText() {
  try {
    throw;
  } catch (const nlohmann::json::parse_error& e) {
    throw InvalidDataException("Service-account JSON is not valid JSON (byte " +
                               std::to_string(e.byte) + ").");
  }
}

}  // namespace google
