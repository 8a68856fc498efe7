#pragma once
// One compiled Drive filter rule: a short boolean expression over a Drive file's name, size, MIME
// type, times, extension and flags, true for the files a domain leaves out of its backups. Parse
// fails only with DriveFilterFormatException and keeps nothing of a rule that does not compile;
// a compiled rule is immutable, may be shared between threads and never throws on Evaluate, for
// any file. Positions in messages count UTF-16 code units of the rule's text from 0.
//
// Limits of this implementation: a rule may hold at most kMaxTextLength UTF-16 code units and
// nest parentheses and NOT at most kMaxNesting deep; beyond either it fails with the format
// error, so that text from the settings API cannot exhaust the parser's stack.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backup/drive_filter_expression_decimal.h"

namespace records {
struct DriveFile;
}

namespace backup {

// The format error of the filter language: every compile error, with its message.
class DriveFilterFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DriveFilterExpression {
 public:
  static constexpr std::size_t kMaxTextLength = 4096;
  static constexpr int kMaxNesting = 64;

  enum class Property {
    Name = 0,
    Size = 1,
    MimeType = 2,
    ModifiedTime = 3,
    CreatedTime = 4,
    FileExtension = 5,
    Starred = 6,
    Trashed = 7
  };
  enum class ValueKind { Null = 0, String = 1, Number = 2, Boolean = 3, DateTime = 4 };
  enum class StringMethod { Contains = 0, StartsWith = 1, EndsWith = 2 };
  enum class ComparisonOperator {
    Equal = 0,
    NotEqual = 1,
    LessThan = 2,
    LessThanOrEqual = 3,
    GreaterThan = 4,
    GreaterThanOrEqual = 5
  };

  // A typed value; only the payload of its Type is meaningful. DateValue counts 100-ns ticks of
  // a local wall-clock reading from 0001-01-01 00:00.
  struct FilterValue {
    ValueKind Type = ValueKind::Null;
    std::string TextValue;
    DriveFilterDecimal NumberValue;
    bool BooleanValue = false;
    int64_t DateValue = 0;

    static FilterValue FromString(std::optional<std::string> text);  // none gives Null()
    static FilterValue FromNumber(DriveFilterDecimal number);
    static FilterValue FromBoolean(bool value);
    static FilterValue FromDateTime(int64_t ticks);
    static FilterValue Null() { return FilterValue{}; }
  };

  class BooleanNode {
   public:
    virtual ~BooleanNode() = default;
    // Reads the file's properties afresh; never throws.
    virtual bool Evaluate(const records::DriveFile& file) const = 0;
  };
  using NodePtr = std::unique_ptr<const BooleanNode>;

  class LogicalNode;
  class NotNode;
  class BooleanPropertyNode;
  class ComparisonNode;
  class InNode;
  class StringMethodNode;
  enum class TokenType : int;
  struct Token;
  class Tokenizer;
  class Parser;

  // Fails with DriveFilterFormatException for a blank rule and for every compile error.
  static DriveFilterExpression Parse(std::string_view text);
  // Compiles the non-blank texts in order; the first that fails ends it with its error.
  static std::vector<DriveFilterExpression> ParseMany(const std::vector<std::string>& texts);

  // Whether the rule holds for the file.
  bool Evaluate(const records::DriveFile& file) const;

  const std::string& ExpressionText() const { return expression_text_; }
  const BooleanNode& RootNode() const { return *root_node_; }

  // The property's value for the file: absent members and unreadable times are Null. Throws
  // std::logic_error "Unknown Drive file property." for a number outside the enum.
  static FilterValue GetPropertyValue(const records::DriveFile& file, Property property);
  static ValueKind GetPropertyKind(Property property);
  // Negative, 0 or positive; std::logic_error for values of different kinds.
  static int Compare(const FilterValue& a, const FilterValue& b);
  static bool ValuesEqual(const FilterValue& a, const FilterValue& b);

  // The enum members' names, as messages show them; the number for a value outside the enum.
  static std::string PropertyName(Property property);
  static std::string ValueKindName(ValueKind kind);

 private:
  // Compare without the error, for the nodes: none for values of different kinds.
  static std::optional<int> TryCompare(const FilterValue& a, const FilterValue& b);

  DriveFilterExpression(std::string text, std::shared_ptr<const BooleanNode> root)
      : expression_text_(std::move(text)), root_node_(std::move(root)) {}

  std::string expression_text_;
  std::shared_ptr<const BooleanNode> root_node_;  // copies of a rule share its immutable tree
};

}  // namespace backup
