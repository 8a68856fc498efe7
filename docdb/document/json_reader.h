#pragma once
// Reads extended JSON through the tokenizer, leniently: unquoted member names, missing or trailing
// commas between members and items. {"$oid": ...}, {"$date": ...} and the other single-member
// objects give their kinds. Nesting deeper than kMaxNesting fails with the unexpected-token
// error (code 203) at the opening brace or bracket, so hostile text cannot exhaust the stack.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "docdb/document/bson_value.h"

namespace docdb {

class BsonArray;
class BsonDocument;
class Token;
class Tokenizer;

class JsonReader {
 public:
  static constexpr int kMaxNesting = BsonValue::kMaxNesting;

  // Reads its own tokenizer over the text.
  explicit JsonReader(std::string text);
  // Continues where the tokenizer stands; it must outlive the reader.
  explicit JsonReader(Tokenizer& tokenizer);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // One value; Null at the end of the text. Text after the value is left unread.
  BsonValue Deserialize();

  // The items of a top-level array, one per call: nullopt at its closing bracket (or for an empty
  // text). A first token other than "[" fails with the unexpected-token error.
  std::optional<BsonValue> NextArrayItem();
  // The same as a lazy sequence: each call of the result reads the next item (nullopt at the end).
  // The reader must outlive it.
  std::function<std::optional<BsonValue>()> DeserializeArray() {
    return [this] { return NextArrayItem(); };
  }

 private:
  BsonValue ReadValue(const Token& token, int depth);
  BsonValue ReadObject(const Token& open, int depth);
  BsonValue ReadArray(const Token& open, int depth);
  // The value of a single-member extended object, or nullopt for a name that is not one.
  std::optional<BsonValue> ReadExtendedDataType(const std::string& name, const std::string& text);

  std::unique_ptr<Tokenizer> own_tokenizer_;
  Tokenizer& tokenizer_;
  enum class ArrayState { NotStarted, Reading, Done } array_state_ = ArrayState::NotStarted;
};

}  // namespace docdb
