/*
 * Decodes URL-safe Base64, whole or from a range of a larger text. The whole-text overload calls
 * the range overload, which checks the range, then the length modulo 4, and hands the slice to
 * UrlBase64::Decode. Malformed text ends in FormatError with one shared message, a bad range in
 * ArgumentError.
 */
#include "web/crypto/url_base64.h"

#include "google/base64_url.h"
#include "storage/platform_errors.h"

namespace web {
namespace {

constexpr char kUrlBase64FormatText[] = "The input is not a valid Base64 string.";

void ValidateDecodeRange(size_t buffer_length, const char* name, int offset, int count) {
  if (offset < 0)
    throw storage::ArgumentError("offset", "The offset must not be negative.");
  if (count < 0)
    throw storage::ArgumentError("count", "The count must not be negative.");
  // Subtracting after the offset is known to fit avoids both overflow and unsigned wrap. For 10
  // characters, offset 4 and count 7 fail because 7 exceeds 6, while offset 10 with count 0
  // passes.
  if (static_cast<size_t>(offset) > buffer_length ||
      static_cast<size_t>(count) > buffer_length - static_cast<size_t>(offset))
    throw storage::ArgumentError("count", std::string("The range does not fit the ") + name + ".");
}

}  // namespace

std::string UrlBase64::Decode(std::string_view text) {
  // Padding makes up only lengths of 2 or 3 modulo 4.
  if (text.size() % 4 == 1)
    throw FormatError(kUrlBase64FormatText);
  std::optional<std::string> bytes = google::Base64Url::Decode(text);
  if (!bytes)
    throw FormatError(kUrlBase64FormatText);
  return *std::move(bytes);
}

std::string WebEncoders::Base64UrlDecode(std::string_view input) {
  return Base64UrlDecode(input, 0, static_cast<int>(input.size()));
}

std::string WebEncoders::Base64UrlDecode(std::string_view input, int offset, int count) {
  ValidateDecodeRange(input.size(), "input", offset, count);
  if (count == 0)
    return {};
  // A count of 1 modulo 4 fails here, before anything is decoded.
  GetNumBase64PaddingCharsToAddForDecode(count);
  return UrlBase64::Decode(input.substr(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

int WebEncoders::GetArraySizeRequiredToDecode(int count) {
  if (count < 0)
    throw storage::ArgumentError("count", "The count must not be negative.");
  // The result counts characters with padding, not decoded bytes: 6 gives 8, 7 gives 8, 8 stays 8,
  // and 5 throws.
  return count == 0 ? 0 : count + GetNumBase64PaddingCharsToAddForDecode(count);
}

int WebEncoders::GetNumBase64PaddingCharsToAddForDecode(int count) {
  switch (count % 4) {
    case 0:
      return 0;
    case 2:
      return 2;
    case 3:
      return 1;
    default:
      throw FormatError(kUrlBase64FormatText);
  }
}

}  // namespace web
