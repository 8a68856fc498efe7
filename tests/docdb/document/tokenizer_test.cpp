// Token kinds, texts and positions, comments, strings and the end of input.
#include "docdb/document/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// ReadToken hands out a reference, so the type and text are copied here to stay valid whatever
// later reads do.
struct Read {
  TokenType type;
  std::string value;
};

// Collects the tokens up to the end of input; the Eof token itself is left out, so an expected
// list never names it.
std::vector<Read> ReadAll(const std::string& text, bool eat_whitespace = true) {
  Tokenizer tokenizer(text);
  std::vector<Read> tokens;
  for (;;) {
    const Token& token = tokenizer.ReadToken(eat_whitespace);
    if (token.Type == TokenType::Eof)
      break;
    tokens.push_back({token.Type, token.Value});
    // Ends the loop after 1001 tokens, so a tokenizer that never reports Eof fails a size check
    // instead of hanging the test.
    if (tokens.size() > 1000)
      break;
  }
  return tokens;
}

struct TokenCase {
  const char* text;
  std::vector<Read> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TokenCase. It makes a failing case show its source text instead of raw bytes.
void PrintTo(const TokenCase& c, std::ostream* out) {
  *out << c.text;
}

class TokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerCases, GivesTheTokens) {
  const auto& c = GetParam();
  auto tokens = ReadAll(c.text);
  // Has to stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(tokens.size(), c.expected.size()) << c.text;
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].type, c.expected[i].type) << c.text << " #" << i;
    EXPECT_EQ(tokens[i].value, c.expected[i].value) << c.text << " #" << i;
  }
}

using T = TokenType;
// These rows read with white space eaten. They pin some rules that are easy to break: a sign or a
// point after an exponent stays in the number, so 1e5-3 is one Double; a dollar sign starts a word
// only when a name follows; an escaped quote of the other kind vanishes from a string, giving ab;
// and a string left open ends with the input.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokenizerCases,
    ::testing::Values(
        TokenCase{"a.b", {{T::Word, "a"}, {T::Period, "."}, {T::Word, "b"}}},
        TokenCase{"$name", {{T::Word, "$name"}}},
        TokenCase{"$.a", {{T::Dollar, "$"}, {T::Period, "."}, {T::Word, "a"}}},
        TokenCase{"1.5", {{T::Double, "1.5"}}}, TokenCase{"1.", {{T::Double, "1."}}},
        TokenCase{"1e5-3", {{T::Double, "1e5-3"}}}, TokenCase{"1e5.3", {{T::Double, "1e5.3"}}},
        TokenCase{"12 34", {{T::Int, "12"}, {T::Int, "34"}}},
        TokenCase{"a - b", {{T::Word, "a"}, {T::Minus, "-"}, {T::Word, "b"}}},
        TokenCase{"a -- comment\nb", {{T::Word, "a"}, {T::Word, "b"}}},
        TokenCase{"a / b", {{T::Word, "a"}, {T::Slash, "/"}, {T::Word, "b"}}},
        TokenCase{"!= ! <= < >= > =",
                  {{T::NotEquals, "!="},
                   {T::Exclamation, "!"},
                   {T::LessOrEquals, "<="},
                   {T::Less, "<"},
                   {T::GreaterOrEquals, ">="},
                   {T::Greater, ">"},
                   {T::Equals, "="}}},
        TokenCase{"{}[](),:;@#~&*+\\%",
                  {{T::OpenBrace, "{"},
                   {T::CloseBrace, "}"},
                   {T::OpenBracket, "["},
                   {T::CloseBracket, "]"},
                   {T::OpenParenthesis, "("},
                   {T::CloseParenthesis, ")"},
                   {T::Comma, ","},
                   {T::Colon, ":"},
                   {T::SemiColon, ";"},
                   {T::At, "@"},
                   {T::Hashtag, "#"},
                   {T::Til, "~"},
                   {T::Ampersand, "&"},
                   {T::Asterisk, "*"},
                   {T::Plus, "+"},
                   {T::Backslash, "\\"},
                   {T::Percent, "%"}}},
        TokenCase{"'it\\'s'", {{T::String, "it's"}}}, TokenCase{"'a\\\"b'", {{T::String, "ab"}}},
        TokenCase{"\"\\u0041\\n\\t\\/\\\\\"", {{T::String, "A\n\t/\\"}}},
        TokenCase{"'open", {{T::String, "open"}}}, TokenCase{"?", {{T::Unknown, "?"}}},
        TokenCase{"caf\xC3\xA9 x", {{T::Word, "caf\xC3\xA9"}, {T::Word, "x"}}},
        TokenCase{"a\xC2\xA0"
                  "b",
                  {{T::Word, "a"}, {T::Word, "b"}}}));

TEST(TokenizerTest, EmptySourceGivesEofAtPositionOne) {
  Tokenizer tokenizer("");
  const Token& token = tokenizer.ReadToken();
  EXPECT_EQ(token.Type, TokenType::Eof);
  EXPECT_TRUE(token.Value.empty());
  EXPECT_EQ(token.Position, 1);
  EXPECT_TRUE(tokenizer.IsEOF());
}

TEST(TokenizerTest, WhitespaceTokensWhenNotEaten) {
  auto tokens = ReadAll("a  b", false);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].type, TokenType::Whitespace);
  EXPECT_EQ(tokens[1].value, "  ");

  // A held Whitespace token is skipped by a later read that eats white space.
  Tokenizer tokenizer("a  b");
  tokenizer.ReadToken();
  EXPECT_EQ(tokenizer.LookAhead(false).Type, TokenType::Whitespace);
  EXPECT_EQ(tokenizer.ReadToken().Value, "b");
}

// The same text gives just two words in the table above, where the space is eaten. When it is
// kept, it comes back as Unknown, not as Whitespace.
TEST(TokenizerTest, NonBreakingSpaceIsUnknownWhenNotEaten) {
  auto tokens = ReadAll(
      "a\xC2\xA0"
      "b",
      false);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].type, TokenType::Unknown);
  EXPECT_EQ(tokens[1].value, "\xC2\xA0");
}

TEST(TokenizerTest, PositionsCountUtf16UnitsAndErrorsPointAtTheTokenStart) {
  Tokenizer tokenizer("ab  cde");
  tokenizer.ReadToken();
  const Token& token = tokenizer.ReadToken();
  EXPECT_EQ(token.Value, "cde");
  try {
    throw ZoltException::UnexpectedToken(&token);
  } catch (const ZoltException& error) {
    EXPECT_EQ(error.ErrorCode(), 203);
    // A token's Position lies just past its end, so the start is found by taking off its length.
    // Here the seven characters before the end put it at 8, and 8 - 3 = 5 is the one-based place
    // of the c.
    EXPECT_EQ(error.Position(), token.Position - 3);
    EXPECT_STREQ(
        error.what(),
        ("Unexpected token `cde` in position " + std::to_string(token.Position - 3) + ".").c_str());
  }
  // A character outside the BMP is two code units.
  Tokenizer wide("\xF0\x9F\x98\x80 x");
  // The emoji takes two reads, one for each code unit; the space is eaten on the way to x. Two
  // units, the space and x bring the position from 1 to 5.
  wide.ReadToken();
  wide.ReadToken();
  EXPECT_EQ(wide.ReadToken().Value, "x");
  EXPECT_EQ(wide.Current().Position, 5);
}

TEST(TokenizerTest, CheckEofRaisesForTheCurrentToken) {
  Tokenizer tokenizer("a");
  tokenizer.ReadToken();
  try {
    // Judges the token already read and does not read on: the input is used up, but the current
    // token is still the word, so this has to throw.
    tokenizer.CheckEOF();
    FAIL() << "no error";
  } catch (const ZoltException& error) {
    EXPECT_EQ(error.ErrorCode(), 203);
  }
}

TEST(TokenizerTest, OperandsAndWords) {
  Tokenizer tokenizer("and LIKE x > \\ ! %");
  std::vector<bool> operand;
  for (;;) {
    const Token& token = tokenizer.ReadToken();
    if (token.Type == TokenType::Eof)
      break;
    operand.push_back(token.IsOperand());
  }
  // Keywords count as operands in either letter case, as do > and %, while the plain word, the
  // backslash and the exclamation mark do not.
  EXPECT_EQ(operand, (std::vector<bool>{true, true, false, true, false, false, true}));
}

// A hostile text of many comment lines or a huge run of one token costs no stack and no
// more than linear time.
TEST(TokenizerTest, LongCommentRunsAndLongTokensAreRead) {
  std::string comments;
  for (int i = 0; i < 200000; ++i)
    comments += "--c\n";
  comments += "x";
  // Comments yield no tokens, so the limit in ReadAll does not cut this input short.
  auto tokens = ReadAll(comments);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].value, "x");

  std::string word(1 << 20, 'a');
  EXPECT_EQ(ReadAll(word)[0].value.size(), word.size());
}

}  // namespace
}  // namespace docdb
