/*
 * Builds the error code and message that each ZoltException factory returns. Texts with
 * placeholders go to the three-argument constructor that takes a list, which runs Format; finished
 * strings go to the other constructor and are kept as they stand. That split matters for text
 * taken from parsed input, whose braces could otherwise be read as placeholders. Lock timeouts get
 * their duration text from FormatTimeSpan, and unexpected-token errors also record where the token
 * starts.
 */
#include "docdb/document/zolt_exception.h"

#include <cstdio>

#include "docdb/document/bson_value.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

// Format takes std::string arguments, and a string_view does not convert to one implicitly.
std::string S(std::string_view text) {
  return std::string(text);
}

}  // namespace

// Expands the placeholders in one pass from left to right. Argument text is appended and not
// scanned again, so a key that contains {1} is shown as written. A bad placeholder raises no error
// but stays in the text: "{0} {2}" with the single argument a gives "a {2}".
std::string ZoltException::Format(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // Doubled braces are tested before placeholders, so {{0}} gives the text {0} and not the
    // argument.
    if (c == '{' && i + 1 < format.size() && format[i + 1] == '{') {
      out.push_back('{');
      ++i;
    } else if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out.push_back('}');
      ++i;
    } else if (c == '{') {
      size_t close = format.find('}', i);
      size_t index = 0;
      // close > i + 1 rules out {}, which has no digits; the loop below then clears number at the
      // first character that is not a digit.
      bool number = close != std::string_view::npos && close > i + 1;
      for (size_t k = i + 1; number && k < close; ++k) {
        if (format[k] < '0' || format[k] > '9')
          number = false;
        else
          index = index * 10 + (format[k] - '0');
      }
      if (number && index < args.size()) {
        out += args[index];
        // The loop's own ++i then steps past the closing brace.
        i = close;
      } else {
        // Only the brace is copied here; what follows it passes through the loop as ordinary text.
        out.push_back(c);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A tick is 100 nanoseconds and the division drops the remainder: 250 ns is 2 ticks, and 99 ns
// shows as 00:00:00.
std::string ZoltException::FormatTimeSpan(std::chrono::nanoseconds span) {
  return FormatTimeSpanTicks(span.count() / 100);
}

std::string ZoltException::FormatTimeSpanTicks(int64_t ticks) {
  std::string out;
  // Negating as unsigned keeps the lowest int64_t defined, since its magnitude does not fit in
  // int64_t.
  uint64_t t = ticks < 0 ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  if (ticks < 0)
    out.push_back('-');
  // A day is 864000000000 ticks. For 937845000000 ticks, days is 1 and rest 73845000000, which
  // splits into 2 hours, 3 minutes, 4 seconds and 5000000 ticks: 1.02:03:04.5000000.
  uint64_t days = t / 864000000000ull;
  uint64_t rest = t % 864000000000ull;
  char buf[64];
  if (days != 0)
    out += std::to_string(days) + ".";
  std::snprintf(buf, sizeof(buf), "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(rest / 36000000000ull),
                static_cast<unsigned long long>(rest / 600000000ull % 60),
                static_cast<unsigned long long>(rest / 10000000ull % 60));
  out += buf;
  // A zero fraction is left out; any other is padded to seven digits, so one tick shows as
  // .0000001.
  if (rest % 10000000ull != 0) {
    std::snprintf(buf, sizeof(buf), ".%07llu", static_cast<unsigned long long>(rest % 10000000ull));
    out += buf;
  }
  return out;
}

// Joins the message by hand, so Format does not touch the passed names. The code is 0, not one of
// the named constants, so callers cannot tell this error by a code of its own.
ZoltException ZoltException::InvalidPageType(std::string_view expected_type, uint32_t page_id,
                                             bool full_zero, std::string_view page_type,
                                             uint32_t prev_page_id, uint32_t next_page_id,
                                             int64_t unique_id, int32_t share_counter) {
  std::string message = "Invalid " + S(expected_type) + " on " + std::to_string(page_id) + ". ";
  message += "Full zero: " + S(full_zero ? "True" : "False") + ". ";
  message += "Page Type: " + S(page_type) + ". ";
  message +=
      "Prev/Next: " + std::to_string(prev_page_id) + "/" + std::to_string(next_page_id) + ". ";
  message += "UniqueID: " + std::to_string(unique_id) + ". ";
  message += "ShareCounter: " + std::to_string(share_counter) + ". ";
  return ZoltException(0, std::move(message));
}

// With two arguments the constructor without Format is chosen, so the text is used verbatim.
ZoltException ZoltException::InvalidDatabase() {
  return ZoltException(
      INVALID_DATABASE,
      "File is not a valid DovuRO database format or contains a invalid password.");
}

ZoltException ZoltException::IndexDropId() {
  return ZoltException(INDEX_DROP_ID, "Primary key index '_id' can't be dropped.");
}

// The key is turned into text at once, so the exception does not depend on the key's lifetime.
ZoltException ZoltException::IndexDuplicateKey(std::string_view index_name, const BsonValue& key) {
  return ZoltException(
      INDEX_DUPLICATE_KEY,
      "Cannot insert duplicate key in unique index '{0}'. The duplicate value is '{1}'.",
      {S(index_name), key.ToString()});
}

ZoltException ZoltException::IndexNotFound(std::string_view name) {
  return ZoltException(INDEX_NOT_FOUND, "Index not found '{0}'.", {S(name)});
}

// A wait of one minute ends the message with "after 00:01:00".
ZoltException ZoltException::LockTimeout(std::string_view mode, std::chrono::nanoseconds ts) {
  return ZoltException(LOCK_TIMEOUT, "Database lock timeout when entering in {0} mode after {1}",
                       {S(mode), FormatTimeSpan(ts)});
}

// The placeholders do not follow the parameter order: {0} is the collection and {1} the mode.
ZoltException ZoltException::LockTimeout(std::string_view mode, std::string_view collection,
                                         std::chrono::nanoseconds ts) {
  return ZoltException(LOCK_TIMEOUT,
                       "Collection '{0}' lock timeout when entering in {1} mode after {2}",
                       {S(collection), S(mode), FormatTimeSpan(ts)});
}

ZoltException ZoltException::AlreadyExistsCollectionName(std::string_view new_name) {
  return ZoltException(ALREADY_EXISTS_COLLECTION_NAME, "New collection name '{0}' already exists.",
                       {S(new_name)});
}

ZoltException ZoltException::AlreadyExistsTransaction() {
  return ZoltException(ALREADY_EXISTS_TRANSACTION,
                       "The current thread already contains an open transaction. Use the "
                       "Commit/Rollback method to release the previous transaction.");
}

ZoltException ZoltException::CollectionLockerNotFound(std::string_view collection) {
  return ZoltException(COLLECTION_LOCKER_NOT_FOUND,
                       "Collection locker '{0}' was not found inside dictionary.", {S(collection)});
}

// reason ends the message as given, with no full stop added, so it should read as a complete
// phrase.
ZoltException ZoltException::InvalidIndexName(std::string_view name, std::string_view collection,
                                              std::string_view reason) {
  return ZoltException(INVALID_INDEX_NAME, "Invalid index name '{0}' on collection '{1}': {2}",
                       {S(name), S(collection), S(reason)});
}

ZoltException ZoltException::InvalidCollectionName(std::string_view name, std::string_view reason) {
  return ZoltException(INVALID_COLLECTION_NAME, "Invalid collection name '{0}': {1}",
                       {S(name), S(reason)});
}

ZoltException ZoltException::InvalidExpressionTypePredicate(std::string_view expression_source) {
  return ZoltException(INVALID_EXPRESSION_TYPE,
                       "Expression '{0}' are not supported as predicate expression.",
                       {S(expression_source)});
}

ZoltException ZoltException::IndexAlreadyExist(std::string_view name) {
  return ZoltException(
      INDEX_ALREADY_EXIST,
      "Index name '{0}' already exist with a differnt expression. Try drop index first.",
      {S(name)});
}

ZoltException ZoltException::InvalidUpdateField(std::string_view field) {
  return ZoltException(INVALID_UPDATE_FIELD, "'{0}' can't be modified in UPDATE command.",
                       {S(field)});
}

ZoltException ZoltException::InvalidFormat(std::string_view field) {
  return ZoltException(INVALID_FORMAT, "Invalid format: {0}", {S(field)});
}

ZoltException ZoltException::DocumentMaxDepth(int32_t depth, std::string_view type_name) {
  return ZoltException(DOCUMENT_MAX_DEPTH,
                       "Document has more than {0} nested documents in '{1}'. Check for circular "
                       "references (use DbRef).",
                       {std::to_string(depth), type_name.empty() ? "-" : S(type_name)});
}

// Takes the token's end and goes back by the length of its text in UTF-16 units, not bytes, so
// position must count the same units. Text abc ending at 10 starts at 7. Without a token the start
// is 0 and the shown text is empty.
ZoltException ZoltException::UnexpectedToken(bool has_token, bool is_eof, std::string_view text,
                                             int64_t position,
                                             std::optional<std::string> expected) {
  int64_t start = has_token ? position - static_cast<int64_t>(Utf8::Utf16Length(text)) : 0;
  std::string shown = !has_token ? "" : (is_eof ? "[EOF]" : S(text));
  std::string message =
      "Unexpected token `" + shown + "` in position " + std::to_string(start) + ".";
  if (expected)
    message += " Expected `" + *expected + "`.";
  // The string and integer arguments select the constructor without Format, so a token text such
  // as {0} survives.
  return ZoltException(UNEXPECTED_TOKEN, std::move(message), start);
}

ZoltException ZoltException::UnexpectedToken(const Token* token,
                                             std::optional<std::string> expected) {
  // A missing token is reported as an empty one at position 0.
  if (token == nullptr)
    return UnexpectedToken(false, false, {}, 0, std::move(expected));
  // Position lies at the end of the token, so its text length is taken off to reach the first
  // character.
  int64_t start = token->Position - token->TextLength();
  std::string shown = token->Type == TokenType::Eof ? "[EOF]" : token->Value;
  std::string message =
      "Unexpected token `" + shown + "` in position " + std::to_string(start) + ".";
  if (expected)
    message += " Expected `" + *expected + "`.";
  return ZoltException(UNEXPECTED_TOKEN, std::move(message), start);
}

// For callers with their own wording: the message is kept unchanged and only the position is
// worked out from the token, or is 0 when it is null.
ZoltException ZoltException::UnexpectedToken(std::string message, const Token* token) {
  int64_t start = token == nullptr ? 0 : token->Position - token->TextLength();
  return ZoltException(UNEXPECTED_TOKEN, std::move(message), start);
}

// Reports the name of the value's type, not the value itself.
ZoltException ZoltException::InvalidDataType(std::string_view field, const BsonValue& value) {
  return ZoltException(INVALID_DATA_TYPE, "Invalid BSON data type '{0}' on field '{1}'.",
                       {BsonTypeName(value.Type()), S(field)});
}

ZoltException ZoltException::InitialSizeCryptoNotSupported() {
  return ZoltException(INITIALSIZE_CRYPTO_NOT_SUPPORTED,
                       "Initial Size option is not supported for encrypted datafiles.");
}

// The page size is fixed text here, so a change of page size must be repeated in this message.
ZoltException ZoltException::InvalidInitialSize() {
  return ZoltException(INVALID_INITIAL_SIZE,
                       "Initial Size must be a multiple of page size ({0} bytes).", {"8192"});
}

// The escaped backslash puts the two visible characters \0 in the message; a real null would cut
// what() short.
ZoltException ZoltException::InvalidNullCharInString() {
  return ZoltException(INVALID_NULL_CHAR_STRING,
                       "Invalid null character (\\0) was found in the string");
}

// The last two numbers are passed in reverse of the parameter order: {1} is the length required
// and {2} the bytes free.
ZoltException ZoltException::InvalidFreeSpacePage(uint32_t page_id, int32_t free_bytes,
                                                  int32_t length) {
  return ZoltException(
      INVALID_FREE_SPACE_PAGE,
      "An operation that would corrupt page {0} was prevented. The operation "
      "required {1} free bytes, but the page had only {2} available.",
      {std::to_string(page_id), std::to_string(length), std::to_string(free_bytes)});
}

ZoltException ZoltException::FileNotEncrypted() {
  return ZoltException(FILE_NOT_ENCRYPTED, "File is not encrypted.");
}

ZoltException ZoltException::InvalidPassword() {
  return ZoltException(INVALID_PASSWORD, "Invalid password.");
}

// Carries the code that TryCatch::InvalidDatafileState searches for among the kept failures. The
// message is taken verbatim, braces included.
ZoltException ZoltException::InvalidDatafileState(std::string message) {
  return ZoltException(INVALID_DATAFILE_STATE, std::move(message));
}

}  // namespace docdb
