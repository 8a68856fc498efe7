#pragma once
// The fuzz target of the Drive filter language: any bytes, read as a rule, either fail with the
// language's format error or compile to a rule that evaluates on a few files without throwing;
// the tokenizer alone gives tokens at increasing positions inside the text, or the format error.
// Returns "" or the failure.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "backup/drive_filter_expression.h"
#include "backup/drive_filter_expression_text.h"
#include "backup/drive_filter_expression_tokenizer.h"
#include "records/drive_file.h"

namespace backup::fuzz {

// Files with every member, none, the extremes of sizes and times, and unreadable times.
inline const std::vector<records::DriveFile>& DriveFilterFuzzFiles() {
  static const std::vector<records::DriveFile> files = [] {
    std::vector<records::DriveFile> made(4);
    made[0].Name = "report.pdf";
    made[0].Size = 2'000'000;
    made[0].MimeType = "application/pdf";
    made[0].FileExtension = "pdf";
    made[0].Starred = true;
    made[0].Trashed = false;
    made[0].ModifiedTimeRaw = "2024-03-01T10:00:00.000Z";
    made[0].CreatedTimeRaw = "2023-06-15T08:00:00+02:00";
    made[2].Name = "\U0001F600 \xff\xfe";
    made[2].Size = INT64_MIN;
    made[2].MimeType = "";
    made[2].ModifiedTimeRaw = "0000-01-01T00:00:00+23:59";
    made[2].CreatedTimeRaw = "9999-12-31T23:59:60.999999999-23:59";
    made[2].Trashed = true;
    made[3].Size = INT64_MAX;
    made[3].ModifiedTimeRaw = "yesterday";
    made[3].CreatedTimeRaw = "";
    made[3].FileExtension = "\xc0\x80";
    return made;
  }();
  return files;
}

inline std::string DriveFilterTokensOnce(const std::string& text) {
  DriveFilterExpression::Tokenizer tokenizer(drive_filter_text::ToUtf16(text));
  const std::size_t length = tokenizer.Input.size();
  std::size_t last = 0;
  try {
    for (std::size_t count = 0; count <= length + 1; ++count) {
      const DriveFilterExpression::Token token = tokenizer.Next();
      if (token.Position < last || token.Position > length || tokenizer.Index > length)
        return "a token lies outside the text or before the one ahead of it";
      last = token.Position;
      if (token.Type == DriveFilterExpression::TokenType::End)
        return token.Position == length ? "" : "the end token is not at the end";
    }
    return "the tokenizer does not reach the end";
  } catch (const DriveFilterFormatException&) {
    return "";
  } catch (const std::exception& e) {
    return std::string("the tokenizer fails with a foreign error: ") + e.what();
  }
}

inline std::string DriveFilterOnce(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (std::string tokens = DriveFilterTokensOnce(text); !tokens.empty())
    return tokens;
  std::optional<DriveFilterExpression> rule;
  try {
    rule = DriveFilterExpression::Parse(text);
  } catch (const DriveFilterFormatException& e) {
    return *e.what() ? "" : "a format error without a message";
  } catch (const std::exception& e) {
    return std::string("compiling fails with a foreign error: ") + e.what();
  }
  if (rule->ExpressionText() != text)
    return "the compiled rule does not keep its text";
  for (const records::DriveFile& file : DriveFilterFuzzFiles()) {
    try {
      rule->Evaluate(file);
    } catch (const std::exception& e) {
      return std::string("a compiled rule throws on Evaluate: ") + e.what();
    }
  }
  return "";
}

}  // namespace backup::fuzz
