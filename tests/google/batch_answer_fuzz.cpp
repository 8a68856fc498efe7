// Fuzz target of the batch answer reader: the input's first line is the Content-Type of the
// answer, the rest its body. Every part is read as an HTTP answer and its body as Google's
// error envelope, as the batch executor does. Built as a libFuzzer binary under clang; the
// test binary replays the committed corpus through the same entry point.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "google/google_api_exception.h"
#include "google/multipart_mixed_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string_view content_type = input.substr(0, eol);
  std::string_view body =
      eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  auto boundary = google::MultipartMixedParser::BoundaryOf(content_type);
  if (!boundary)
    return 0;
  auto parts = google::MultipartMixedParser::Split(body, *boundary, 200);
  if (!parts)
    return 0;
  for (const auto& part : *parts) {
    (void)part.Header("content-id");
    auto answer = google::MultipartMixedParser::ParseHttpAnswer(part.body);
    if (!answer)
      continue;
    (void)answer->Header("content-type");
    (void)google::GoogleApiException::ParseErrorBody(answer->body);
  }
  return 0;
}
