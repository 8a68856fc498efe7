// The extension table the file-based providers report content types from.
#include <gtest/gtest.h>

#include "storage/mime_info.h"
#include "storage/platform_errors.h"

namespace storage {
namespace {

TEST(MimeInfo, LooksUpIgnoringCaseAndTheLeadingDot) {
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {
      {"txt", "text/plain"},
      {".TXT", "text/plain"},
      {".tXt", "text/plain"},
      {"", "application/octet-stream"},
      {".ods", "application/oleobject"},
      {"svg", "application/octet-stream"},
      {".webp", "application/octet-stream"},
      {".aac", "audio/aac"},
      {".vcxproj", "Application/xml"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".dll.config", "text/xml"},
      {".eml", "message/rfc822"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MimeInfo::GetMimeType(c.extension), c.type) << c.extension;
}

TEST(MimeInfo, NoExtensionAtAllIsAnArgumentError) {
  EXPECT_THROW(MimeInfo::GetMimeType(std::nullopt), ArgumentNullError);
}

}  // namespace
}  // namespace storage
