/*
 * Turns a rule's text into a tree of nodes and asks that tree about a file. Parse converts the
 * text to UTF-16, refuses it when blank or too long, and lets the parser build the root. Evaluate
 * only hands the file to that root.
 */
#include "backup/drive_filter_expression.h"

#include "backup/drive_filter_expression_nodes.h"
#include "backup/drive_filter_expression_parser.h"
#include "backup/drive_filter_expression_text.h"

namespace backup {

DriveFilterExpression DriveFilterExpression::Parse(std::string_view text) {
  std::u16string input = drive_filter_text::ToUtf16(text);
  if (drive_filter_text::IsBlank(input))
    throw DriveFilterFormatException("Drive filter expression cannot be empty.");
  // Exactly kMaxTextLength units still pass; a character outside the basic plane counts as two.
  if (input.size() > kMaxTextLength) {
    throw DriveFilterFormatException(std::string("Drive filter expression cannot be longer than ")
                                         .append(std::to_string(kMaxTextLength))
                                         .append(" characters."));
  }
  Parser parser(std::move(input));
  std::shared_ptr<const BooleanNode> root = parser.ParseExpression();
  return DriveFilterExpression(std::string(text), std::move(root));
}

std::vector<DriveFilterExpression> DriveFilterExpression::ParseMany(
    const std::vector<std::string>& texts) {
  std::vector<DriveFilterExpression> compiled;
  for (const std::string& text : texts) {
    // Blank texts are skipped here because Parse would throw for them.
    if (!drive_filter_text::IsBlank(drive_filter_text::ToUtf16(text)))
      compiled.push_back(Parse(text));
  }
  return compiled;
}

bool DriveFilterExpression::Evaluate(const records::DriveFile& file) const {
  return root_node_->Evaluate(file);
}

}  // namespace backup
