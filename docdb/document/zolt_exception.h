#pragma once
// The database's one exception type: an error code and a message made by the named factories
// below with fixed texts (the caller throws what a factory returns). Code 999 (datafile state) is
// fatal for the engine that raised it.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace docdb {

class BsonValue;
class Token;  // the tokenizer's token (type, text, position)

class ZoltException : public std::runtime_error {
 public:
  static constexpr int32_t FILE_NOT_FOUND = 101;
  static constexpr int32_t DATABASE_SHUTDOWN = 102;
  static constexpr int32_t INVALID_DATABASE = 103;
  static constexpr int32_t FILE_SIZE_EXCEEDED = 105;
  static constexpr int32_t COLLECTION_LIMIT_EXCEEDED = 106;
  static constexpr int32_t INDEX_DROP_ID = 108;
  static constexpr int32_t INDEX_DUPLICATE_KEY = 110;
  static constexpr int32_t INVALID_INDEX_KEY = 111;
  static constexpr int32_t INDEX_NOT_FOUND = 112;
  static constexpr int32_t LOCK_TIMEOUT = 120;
  static constexpr int32_t ALREADY_EXISTS_COLLECTION_NAME = 122;
  static constexpr int32_t ALREADY_EXISTS_TRANSACTION = 126;
  static constexpr int32_t COLLECTION_LOCKER_NOT_FOUND = 126;
  static constexpr int32_t INVALID_INDEX_NAME = 129;
  static constexpr int32_t INVALID_COLLECTION_NAME = 130;
  static constexpr int32_t INVALID_EXPRESSION_TYPE = 132;
  static constexpr int32_t INDEX_ALREADY_EXIST = 135;
  static constexpr int32_t INVALID_UPDATE_FIELD = 136;
  static constexpr int32_t ENGINE_DISPOSED = 137;
  static constexpr int32_t INVALID_FORMAT = 200;
  static constexpr int32_t DOCUMENT_MAX_DEPTH = 201;
  static constexpr int32_t UNEXPECTED_TOKEN = 203;
  static constexpr int32_t INVALID_DATA_TYPE = 204;
  static constexpr int32_t INITIALSIZE_CRYPTO_NOT_SUPPORTED = 210;
  static constexpr int32_t INVALID_INITIAL_SIZE = 211;
  static constexpr int32_t INVALID_NULL_CHAR_STRING = 212;
  static constexpr int32_t INVALID_FREE_SPACE_PAGE = 213;
  static constexpr int32_t FILE_NOT_ENCRYPTED = 216;
  static constexpr int32_t INVALID_PASSWORD = 217;
  static constexpr int32_t INVALID_DATAFILE_STATE = 999;

  ZoltException(int32_t code, std::string message, int64_t position = 0)
      : std::runtime_error(std::move(message)), code_(code), position_(position) {}
  // The format text with {0}, {1}, ... replaced by the arguments' text forms.
  ZoltException(int32_t code, std::string_view format, std::initializer_list<std::string> args)
      : ZoltException(code, Format(format, args)) {}

  int32_t ErrorCode() const { return code_; }
  // Where the offending token starts in the parsed text; 0 unless raised for an unexpected token.
  int64_t Position() const { return position_; }

  // Replaces {0}, {1}, ... with the arguments; other text is copied ("{{" and "}}" give braces).
  static std::string Format(std::string_view format, const std::vector<std::string>& args);
  // The constant time-span form [-][d.]hh:mm:ss[.fffffff].
  static std::string FormatTimeSpan(std::chrono::nanoseconds span);
  // The same form for a span in 100-nanosecond ticks (the full Int64 range).
  static std::string FormatTimeSpanTicks(int64_t ticks);

  // Message: "Invalid {expected} on {pageId}. Full zero: True|False. Page Type: {type}.
  // Prev/Next: {prev}/{next}. UniqueID: {id}. ShareCounter: {n}. " (the storage layer passes the
  // facts of the page it read).
  static ZoltException InvalidPageType(std::string_view expected_type, uint32_t page_id,
                                       bool full_zero, std::string_view page_type,
                                       uint32_t prev_page_id, uint32_t next_page_id,
                                       int64_t unique_id, int32_t share_counter);
  static ZoltException InvalidDatabase();
  static ZoltException IndexDropId();
  static ZoltException IndexDuplicateKey(std::string_view index_name, const BsonValue& key);
  static ZoltException IndexNotFound(std::string_view name);
  static ZoltException LockTimeout(std::string_view mode, std::chrono::nanoseconds ts);
  static ZoltException LockTimeout(std::string_view mode, std::string_view collection,
                                   std::chrono::nanoseconds ts);
  static ZoltException AlreadyExistsCollectionName(std::string_view new_name);
  static ZoltException AlreadyExistsTransaction();
  static ZoltException CollectionLockerNotFound(std::string_view collection);
  static ZoltException InvalidIndexName(std::string_view name, std::string_view collection,
                                        std::string_view reason);
  static ZoltException InvalidCollectionName(std::string_view name, std::string_view reason);
  // The expression's source text.
  static ZoltException InvalidExpressionTypePredicate(std::string_view expression_source);
  static ZoltException IndexAlreadyExist(std::string_view name);
  static ZoltException InvalidUpdateField(std::string_view field);
  static ZoltException InvalidFormat(std::string_view field);
  // An empty type name is shown as "-".
  static ZoltException DocumentMaxDepth(int32_t depth, std::string_view type_name = {});
  // Token may be null. Position is the token's Position minus the length of its text.
  static ZoltException UnexpectedToken(const Token* token,
                                       std::optional<std::string> expected = {});
  static ZoltException UnexpectedToken(std::string message, const Token* token);
  static ZoltException InvalidDataType(std::string_view field, const BsonValue& value);
  static ZoltException InitialSizeCryptoNotSupported();
  static ZoltException InvalidInitialSize();
  static ZoltException InvalidNullCharInString();
  static ZoltException InvalidFreeSpacePage(uint32_t page_id, int32_t free_bytes, int32_t length);
  static ZoltException FileNotEncrypted();
  static ZoltException InvalidPassword();
  static ZoltException InvalidDatafileState(std::string message);

  // The unexpected-token error from the token's facts, for callers without a Token: is_eof shows
  // "[EOF]"; position is the token's Position (its end).
  static ZoltException UnexpectedToken(bool has_token, bool is_eof, std::string_view text,
                                       int64_t position, std::optional<std::string> expected);

 private:
  int32_t code_;
  int64_t position_;
};

}  // namespace docdb
