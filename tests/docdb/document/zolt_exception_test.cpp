// Engine errors: every factory's code and text, the consistency check and the failure collector.
#include <gtest/gtest.h>

#include "docdb/document/bson_value.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/try_catch.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

using namespace std::chrono_literals;

TEST(ZoltExceptionTest, FactoriesGiveTheirCodesAndTexts) {
  // The error is kept by value and the table is built before any check, so a factory that itself
  // throws ends the whole test.
  struct Case {
    ZoltException error;
    int32_t code;
    const char* message;
  };
  // Texts are compared in full, down to the trailing space of the page type message. Codes are not
  // unique: 126 serves two different errors. InvalidFreeSpacePage takes the free bytes before the
  // required ones, though its text names them the other way round. A time with a fraction shows
  // seven digits, so 1500ms ends in 01.5000000, and a placeholder may be used more than once.
  const Case cases[] = {
      {ZoltException::InvalidDatabase(), 103,
       "File is not a valid DovuRO database format or contains a invalid password."},
      {ZoltException::IndexDropId(), 108, "Primary key index '_id' can't be dropped."},
      {ZoltException::IndexDuplicateKey("ix", BsonValue("k")), 110,
       "Cannot insert duplicate key in unique index 'ix'. The duplicate value is '\"k\"'."},
      {ZoltException::IndexNotFound("ix"), 112, "Index not found 'ix'."},
      {ZoltException::LockTimeout("Write", 60s), 120,
       "Database lock timeout when entering in Write mode after 00:01:00"},
      {ZoltException::LockTimeout("Read", "col", 1500ms), 120,
       "Collection 'col' lock timeout when entering in Read mode after 00:00:01.5000000"},
      {ZoltException::AlreadyExistsCollectionName("c"), 122,
       "New collection name 'c' already exists."},
      {ZoltException::AlreadyExistsTransaction(), 126,
       "The current thread already contains an open transaction. Use the Commit/Rollback method to "
       "release the previous transaction."},
      {ZoltException::CollectionLockerNotFound("c"), 126,
       "Collection locker 'c' was not found inside dictionary."},
      {ZoltException::InvalidIndexName("i", "c", "why"), 129,
       "Invalid index name 'i' on collection 'c': why"},
      {ZoltException::InvalidCollectionName("c", "why"), 130, "Invalid collection name 'c': why"},
      {ZoltException::InvalidExpressionTypePredicate("$.a"), 132,
       "Expression '$.a' are not supported as predicate expression."},
      {ZoltException::IndexAlreadyExist("i"), 135,
       "Index name 'i' already exist with a differnt expression. Try drop index first."},
      {ZoltException::InvalidUpdateField("_id"), 136, "'_id' can't be modified in UPDATE command."},
      {ZoltException::InvalidFormat("f"), 200, "Invalid format: f"},
      {ZoltException::DocumentMaxDepth(20, "Rec"), 201,
       "Document has more than 20 nested documents in 'Rec'. Check for circular references (use "
       "DbRef)."},
      {ZoltException::DocumentMaxDepth(20), 201,
       "Document has more than 20 nested documents in '-'. Check for circular references (use "
       "DbRef)."},
      {ZoltException::InvalidDataType("f", BsonValue(1.5)), 204,
       "Invalid BSON data type 'Double' on field 'f'."},
      {ZoltException::InitialSizeCryptoNotSupported(), 210,
       "Initial Size option is not supported for encrypted datafiles."},
      {ZoltException::InvalidInitialSize(), 211,
       "Initial Size must be a multiple of page size (8192 bytes)."},
      {ZoltException::InvalidNullCharInString(), 212,
       "Invalid null character (\\0) was found in the string"},
      {ZoltException::InvalidFreeSpacePage(7, 10, 20), 213,
       "An operation that would corrupt page 7 was prevented. The operation required 20 free "
       "bytes, but "
       "the page had only 10 available."},
      {ZoltException::FileNotEncrypted(), 216, "File is not encrypted."},
      {ZoltException::InvalidPassword(), 217, "Invalid password."},
      {ZoltException::InvalidDatafileState("boom"), 999, "boom"},
      {ZoltException::InvalidPageType("Data", 5, true, "Empty", 1, 2, 9, 0), 0,
       "Invalid Data on 5. Full zero: True. Page Type: Empty. Prev/Next: 1/2. UniqueID: 9. "
       "ShareCounter: 0. "},
      {ZoltException(0, "{0} and {1} and {0}", {"x", "y"}), 0, "x and y and x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.ErrorCode(), c.code) << c.message;
    EXPECT_STREQ(c.error.what(), c.message);
    // None of these errors is made from a token, so their position stays 0.
    EXPECT_EQ(c.error.Position(), 0);
  }
  // Fifty hours are two days and two hours; the days come first with a point after them. Shorter
  // spans leave the day part out, and a negative one gets a single sign in front.
  EXPECT_EQ(ZoltException::FormatTimeSpan(std::chrono::hours(50)), "2.02:00:00");
  EXPECT_EQ(ZoltException::FormatTimeSpan(-1s), "-00:00:01");
}

TEST(ZoltExceptionTest, UnexpectedTokenNamesTheTokenAndItsStart) {
  // A missing token is accepted and gives an empty name and position 0.
  auto none = ZoltException::UnexpectedToken(nullptr);
  EXPECT_STREQ(none.what(), "Unexpected token `` in position 0.");
  EXPECT_EQ(none.ErrorCode(), 203);
  // The third argument is the position past the token, so the reported start is 25 - 5 = 20.
  Token word(TokenType::Word, "hello", 25);
  auto error = ZoltException::UnexpectedToken(&word, std::string("("));
  EXPECT_STREQ(error.what(), "Unexpected token `hello` in position 20. Expected `(`.");
  EXPECT_EQ(error.Position(), 20);
  // The end of input has an empty text, so nothing is taken off its position, and the message
  // shows [EOF] in place of the text.
  Token eof(TokenType::Eof, "", 8);
  EXPECT_STREQ(ZoltException::UnexpectedToken(&eof).what(),
               "Unexpected token `[EOF]` in position 8.");
  // The caller's text replaces the whole message, but the position is still worked out from the
  // token.
  auto custom = ZoltException::UnexpectedToken("my text", &word);
  EXPECT_STREQ(custom.what(), "my text");
  EXPECT_EQ(custom.Position(), 20);
}

TEST(ConstantsTest, EnsureRaisesTheDatafileStateError) {
  EXPECT_NO_THROW(Constants::ENSURE(true, "fine"));
  // With two conditions, the second has to hold only when the first is true: false with false
  // passes, while true with false throws, as the last line of this test checks.
  EXPECT_NO_THROW(Constants::ENSURE(false, false, "never checked"));
  try {
    Constants::ENSURE(1 + 1 == 3, "page should be in readable list before moving to free list");
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 999);
    EXPECT_STREQ(e.what(), "page should be in readable list before moving to free list");
  }
  EXPECT_THROW(Constants::ENSURE(true, false, "checked"), ZoltException);
}

// Catch runs a step and stores what it throws instead of passing it on, so later steps still run.
// A step that succeeds adds nothing.
TEST(TryCatchTest, KeepsEveryFailureInOrder) {
  TryCatch steps;
  steps.Catch([] {});
  EXPECT_TRUE(steps.Exceptions.empty());
  steps.Catch([] { throw IOException("disk"); });
  steps.Catch([] { throw ZoltException(0, "general"); });
  steps.Catch([] { throw std::runtime_error("other"); });
  ASSERT_EQ(steps.Exceptions.size(), 3u);
  // Three failures are held by now, but none is the datafile state error: a ZoltException with
  // another code does not count. The failed ENSURE further down raises code 999 and turns the
  // answer to true.
  EXPECT_FALSE(steps.InvalidDatafileState());
  try {
    // The failures are held as exception pointers, so rethrowing is the way to look inside one. If
    // the stored type had been lost, the handler would not match and the test would fail.
    std::rethrow_exception(steps.Exceptions[0]);
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "disk");
  }
  steps.Catch([] { Constants::ENSURE(false, "bad"); });
  EXPECT_TRUE(steps.InvalidDatafileState());

  // A collector can start with a failure that has already happened. It counts like a caught one,
  // and the successful step after it neither clears it nor adds another.
  TryCatch closing(std::make_exception_ptr(ZoltException::InvalidDatafileState("first")));
  closing.Catch([] {});
  EXPECT_TRUE(closing.InvalidDatafileState());
  EXPECT_EQ(closing.Exceptions.size(), 1u);
}

}  // namespace
}  // namespace docdb
