// Aggregates, sequences, texts and documents of the expression library.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "docdb/document/aggregate_accumulator.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression_methods.h"
#include "docdb/document/bson_expression_operators.h"
#include "docdb/document/guid.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/invariant_number.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"

namespace docdb {

using M = BsonExpressionMethods;

// The length is a 64-bit count, so callers can add up sizes without overflow before they ask. A
// length equal to the limit passes, and so does a negative one, which FORMAT relies on when a
// format has no precision. Callers check before they build the text, so an oversized result costs
// no memory.
void M::CheckTextLength(int64_t length, const char* parameter) {
  if (length > kMaxTextLength) {
    throw ArgumentOutOfRangeException(
        parameter, "The result would be longer than " + std::to_string(kMaxTextLength) +
                       " characters, the longest text a document holds. (Parameter '" + parameter +
                       "')");
  }
}

// ---------------------------------------------------------------------------------------------
// Aggregates

namespace {

// Pulls items one at a time until the accumulator is done or the cursor returns null, its end
// mark. An empty sequence adds nothing, so the result is whatever a fresh accumulator reports.
BsonValue Aggregate(AggregateKind kind, const BsonSequence& values) {
  AggregateAccumulator accumulator(kind);
  auto cursor = values.Open();
  // Done is asked before Next, so a lazy source is not evaluated further once the result is
  // settled.
  while (!accumulator.Done()) {
    const BsonValue* item = cursor->Next();
    if (item == nullptr)
      break;
    accumulator.Add(*item);
  }
  return accumulator.Result();
}

}  // namespace

BsonValue M::COUNT(BsonSequence values) {
  return Aggregate(AggregateKind::Count, values);
}

BsonValue M::MIN(BsonSequence values) {
  return Aggregate(AggregateKind::Min, values);
}

BsonValue M::MAX(BsonSequence values) {
  return Aggregate(AggregateKind::Max, values);
}

BsonValue M::FIRST(BsonSequence values) {
  return Aggregate(AggregateKind::First, values);
}

BsonValue M::LAST(BsonSequence values) {
  return Aggregate(AggregateKind::Last, values);
}

BsonValue M::AVG(BsonSequence values) {
  return Aggregate(AggregateKind::Avg, values);
}

BsonValue M::SUM(BsonSequence values) {
  return Aggregate(AggregateKind::Sum, values);
}

BsonValue M::ANY(BsonSequence values) {
  return Aggregate(AggregateKind::Any, values);
}

BsonValue M::ARRAY(BsonSequence values) {
  return Aggregate(AggregateKind::Array, values);
}

BsonValue M::JOIN(BsonSequence values) {
  return JOIN(std::move(values), BsonValue(std::string()));
}

// Joins the STRING form of the items. The running length is counted in UTF-16 units: "ab" and "c"
// with ", " between them count 2, then 2 + 1 + 2 = 5.
BsonValue M::JOIN(BsonSequence values, const BsonValue& separator) {
  if (!separator.IsString())
    return BsonValue::Null;
  const std::string& between = separator.AsString();
  const int64_t between_length = Utf8::Utf16Length(between);
  std::string out;
  int64_t length = 0;
  bool first = true;
  auto cursor = values.Open();
  while (const BsonValue* item = cursor->Next()) {
    BsonValue text = STRING(*item);
    length += Utf8::Utf16Length(text.AsString()) + (first ? 0 : between_length);
    // Checked before the append, so the output stops growing at the item that would cross the
    // limit.
    CheckTextLength(length, "values");
    if (!first)
      out += between;
    // A flag is needed because an empty output does not mean that no item came yet: "" and "a"
    // joined with "," must give ",a".
    first = false;
    out += text.AsString();
  }
  return BsonValue(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Sequences

BsonSequence M::CONCAT(BsonSequence first, BsonSequence second) {
  // The outer lambda makes a cursor with its own position, and it captures both sequences by value
  // because it outlives this call. The second sequence is opened only when the first has run out.
  return BsonSequence([first, second] {
    return BsonSequence::MakeCursor(
        [a = std::shared_ptr<BsonSequence::Cursor>(first.Open()), second,
         b = std::shared_ptr<BsonSequence::Cursor>()]() mutable -> const BsonValue* {
          if (a) {
            if (const BsonValue* item = a->Next())
              return item;
            // A null `a` marks the switch: from here on, each call goes straight to `b`, which
            // therefore has to be opened in the same step.
            a.reset();
            b = second.Open();
          }
          return b->Next();
        });
  });
}

// A count that is not an integer, a double such as 2.0 included, gives an empty sequence rather
// than an error, as do zero and negative counts.
BsonSequence M::TOP(BsonSequence values, const BsonValue& count) {
  if (!count.IsInt32() && !count.IsInt64())
    return BsonSequence();
  int32_t limit = count.AsInt32();
  if (limit <= 0)
    return BsonSequence();
  return BsonSequence([values, limit] {
    return BsonSequence::MakeCursor([cursor = std::shared_ptr<BsonSequence::Cursor>(values.Open()),
                                     limit, taken = 0]() mutable -> const BsonValue* {
      // Tested before the source is asked, so a limit of 2 pulls two items and the work for a
      // third is never done.
      if (taken >= limit)
        return nullptr;
      ++taken;
      return cursor->Next();
    });
  });
}

namespace {

using ValueSet = std::unordered_set<BsonValue, BsonValueHash, BsonValueEqual>;

// Each element of `source` not yet seen (and not in `excluded`), at its first occurrence.
BsonSequence Distinct(std::vector<BsonSequence> sources, std::optional<BsonSequence> excluded) {
  // The sources are captured by value and read lazily, while the set of seen values belongs to one
  // cursor. Sharing that set between cursors would make a second pass over the sequence come out
  // empty.
  return BsonSequence([sources, excluded] {
    auto seen = std::make_shared<ValueSet>();
    // Excluded values are put in the set up front, so they look as if they had already been
    // returned. With [1, 2, 2, 3] and 2 excluded, the cursor yields 1 and 3. This sequence is read
    // in full before the first item comes out.
    if (excluded) {
      auto cursor = excluded->Open();
      while (const BsonValue* item = cursor->Next())
        seen->insert(*item);
    }
    return BsonSequence::MakeCursor(
        [sources, seen, index = size_t{0},
         cursor = std::shared_ptr<BsonSequence::Cursor>()]() mutable -> const BsonValue* {
          // The sources run one after the other against the same set, so a value found in an
          // earlier source is skipped in a later one.
          while (index < sources.size()) {
            if (!cursor)
              cursor = sources[index].Open();
            while (const BsonValue* item = cursor->Next()) {
              // The second part of insert's result is true only when the value was new, so one
              // lookup both tests and records it.
              if (seen->insert(*item).second)
                return item;
            }
            // Clearing the cursor makes the next round open the next source; without it the
            // finished cursor would be read again.
            cursor.reset();
            ++index;
          }
          return nullptr;
        });
  });
}

}  // namespace

// Repeats go both within and across the two inputs: [1, 1, 2] and [2, 3] give 1, 2, 3.
BsonSequence M::UNION(BsonSequence first, BsonSequence second) {
  return Distinct({std::move(first), std::move(second)}, std::nullopt);
}

// The result is also free of repeats from the first sequence itself, since it goes through the
// same set.
BsonSequence M::EXCEPT(BsonSequence first, BsonSequence second) {
  return Distinct({std::move(first)}, std::move(second));
}

BsonSequence M::DISTINCT(BsonSequence values) {
  return Distinct({std::move(values)}, std::nullopt);
}

// An array gives its elements and a binary gives one Int32 for each byte. Any other value, null
// included, becomes a sequence of one item.
BsonSequence M::ITEMS(const BsonValue& value) {
  if (value.IsArray())
    return BsonSequence::FromArray(value.AsArray());
  if (value.IsBinary()) {
    auto bytes = value.AsBinaryPtr();
    return BsonSequence([bytes] {
      return BsonSequence::MakeCursor(
          [bytes, i = size_t{0}, current = BsonValue()]() mutable -> const BsonValue* {
            if (i >= bytes->size())
              return nullptr;
            // The item lives in the cursor's own state and is overwritten by the following call,
            // so a caller that wants to keep it must copy it before asking for the next.
            current = BsonValue(static_cast<int32_t>((*bytes)[i++]));
            return &current;
          });
    });
  }
  return BsonSequence::Single(value);
}

BsonSequence M::KEYS(const BsonValue& document) {
  if (!document.IsDocument())
    return BsonSequence();
  std::vector<BsonValue> keys;
  for (const auto& key : document.AsDocument().Keys())
    keys.emplace_back(key);
  return BsonSequence::FromValues(std::move(keys));
}

BsonSequence M::VALUES(const BsonValue& document) {
  if (!document.IsDocument())
    return BsonSequence();
  return BsonSequence::FromValues(document.AsDocument().Values());
}

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

// Positions and lengths in the text methods count UTF-16 code units, not bytes, so texts are
// converted before they are indexed and converted back afterwards.
std::u16string Units(const BsonValue& text) {
  return Utf8::ToUtf16(text.AsString());
}
BsonValue FromUnits(std::u16string_view units) {
  return BsonValue(Utf8::FromUtf16(units));
}

// For a text that is all white space this returns its size, which is still a valid start for
// substr.
size_t TrimStart(const std::u16string& units) {
  size_t start = 0;
  while (start < units.size() && Tokenizer::IsWhiteSpace(units[start]))
    ++start;
  return start;
}

// `start` is a floor for the backward scan. For two blanks TrimStart gives 2 and the scan stops at
// 2 at once, so the length end - start is 0 and cannot wrap around.
size_t TrimEnd(const std::u16string& units, size_t start) {
  size_t end = units.size();
  while (end > start && Tokenizer::IsWhiteSpace(units[end - 1]))
    --end;
  return end;
}

[[noreturn]] void OutOfRange(const char* parameter) {
  throw ArgumentOutOfRangeException(parameter);
}

// Compiled patterns by text; bounded, the oldest dropped first.
class RegexCache {
 public:
  // The lock covers lookup, compilation and insertion, so two threads cannot compile and add the
  // same pattern twice. The shared pointer handed out keeps a pattern alive for its user even
  // after the cache drops it.
  std::shared_ptr<const icu::RegexPattern> Get(const std::string& pattern) {
    std::lock_guard lock(mutex_);
    auto found = patterns_.find(pattern);
    if (found != patterns_.end())
      return found->second;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    // The raw pointer from compile gets its owner before the status is examined, so a failure
    // cannot leak it.
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse_error, status));
    // Thrown before anything is stored, so an invalid pattern takes no slot and is compiled again,
    // and refused again, on the next call.
    if (U_FAILURE(status) || !compiled) {
      throw ArgumentException("Invalid pattern '" + pattern + "': " + u_errorName(status),
                              "pattern");
    }
    // Eviction goes by insertion, not by use: a hit returns above without touching the list. With
    // 256 patterns held, the 257th pushes out the one added first.
    if (order_.size() >= kCapacity) {
      // The map entry goes first because the list's front element is the key needed to find it.
      patterns_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(pattern);
    patterns_.emplace(pattern, compiled);
    return compiled;
  }

 private:
  static constexpr size_t kCapacity = 256;
  std::mutex mutex_;
  // Holds the same keys as the list below; both change together under the mutex.
  std::unordered_map<std::string, std::shared_ptr<const icu::RegexPattern>> patterns_;
  std::list<std::string> order_;
};

// One cache for all callers, built on the first call; the language makes that initialization
// thread-safe.
RegexCache& Patterns() {
  static RegexCache cache;
  return cache;
}

// Ties an ICU matcher to the pattern and text it works on. The ICU matcher only refers to both, so
// this object has to keep them alive for as long as it matches.
class Matcher {
 public:
  Matcher(const std::string& pattern, const std::string& text)
      : pattern_(Patterns().Get(pattern)), text_(icu::UnicodeString::fromUTF8(text)) {
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(pattern_->matcher(text_, status));
    Check(status);
    // A pattern can come from a query and the text from stored data: bound every match.
    // The limit grows with the text so that a long text with a plain pattern still matches.
    int64_t limit = M::kRegexTimeLimit + text_.length() / M::kRegexCharactersPerUnit;
    matcher_->setTimeLimit(static_cast<int32_t>(limit), status);
    // ICU calls do nothing when handed a failed status, so one check after both setters catches an
    // error from either.
    matcher_->setStackLimit(M::kRegexStackBytes, status);
    Check(status);
  }
  // Each call moves on to the next match, and false means there are no more. The status is checked
  // before the result is used, because a match stopped by a limit also returns false and would
  // otherwise pass for "no match".
  bool Find() {
    UErrorCode status = U_ZERO_ERROR;
    bool found = matcher_->find(status);
    Check(status);
    return found;
  }
  icu::RegexMatcher& Get() { return *matcher_; }
  // Match positions are offsets into this string, so parts of the text must be cut from it and not
  // from the UTF-8 original.
  const icu::UnicodeString& Text() const { return text_; }
  static std::string ToUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
  }
  // Turns ICU failures into exceptions. The time and stack limits get messages of their own, and
  // ICU warnings pass because U_FAILURE is true for errors only.
  static void Check(UErrorCode status) {
    if (status == U_REGEX_TIME_OUT) {
      throw InvalidOperationException(
          "Regular expression timed out: the match backtracks beyond its step limit.");
    }
    if (status == U_REGEX_STACK_OVERFLOW) {
      throw InvalidOperationException(
          "Regular expression timed out: the match backtracks beyond its memory limit.");
    }
    if (U_FAILURE(status)) {
      throw InvalidOperationException(std::string("Regular expression failed: ") +
                                      u_errorName(status));
    }
  }

 private:
  std::shared_ptr<const icu::RegexPattern> pattern_;
  icu::UnicodeString text_;
  // Declared last so that it is destroyed first, before the text and pattern it refers to.
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Parts between occurrences of the separator (ordinal), empty parts dropped; an empty
// separator splits at white space.
std::vector<BsonValue> SplitPlain(const std::u16string& text, const std::u16string& separator) {
  std::vector<BsonValue> parts;
  size_t start = 0;
  // Adds the part from `start` up to `end`, or nothing when they meet. It captures `start` by
  // reference, so the callers must move `start` only after the call.
  auto add = [&](size_t end) {
    if (end > start)
      parts.push_back(FromUnits(std::u16string_view(text).substr(start, end - start)));
  };
  // An empty separator needs its own branch: find would match it at every position without moving
  // on, and the loop below would never end. Here "a  b" adds "a" at index 1, nothing at index 2,
  // and "b" after the loop.
  if (separator.empty()) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (Tokenizer::IsWhiteSpace(text[i])) {
        add(i);
        start = i + 1;
      }
    }
    add(text.size());
    return parts;
  }
  for (;;) {
    size_t found = text.find(separator, start);
    if (found == std::u16string::npos)
      break;
    add(found);
    // Skips the whole separator. For ",a,,b" the starts are 0, 1, 3 and 4; the empty parts at 0
    // and 3 are dropped, which leaves "a" and "b".
    start = found + separator.size();
  }
  add(text.size());
  return parts;
}

// Parts between matches, empty parts kept, each capturing group's text after the part before
// its match.
std::vector<BsonValue> SplitPattern(const std::string& text, const std::string& pattern) {
  // Splitting "a1b2" at the pattern (\d) gives "a", "1", "b", "2" and a final empty part.
  Matcher matcher(pattern, text);
  std::vector<BsonValue> parts;
  int32_t start = 0;
  const icu::UnicodeString& units = matcher.Text();
  while (matcher.Find()) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t match_start = matcher.Get().start(status);
    int32_t match_end = matcher.Get().end(status);
    Matcher::Check(status);
    parts.emplace_back(Matcher::ToUtf8(units.tempSubStringBetween(start, match_start)));
    // Group 0 is the whole match and is left out; capturing groups count from 1.
    for (int32_t g = 1; g <= matcher.Get().groupCount(); ++g) {
      // ICU reports -1 as the start of a group that took no part in the match; such a group adds
      // no part at all, not an empty one.
      if (matcher.Get().start(g, status) >= 0) {
        parts.emplace_back(Matcher::ToUtf8(matcher.Get().group(g, status)));
      }
      Matcher::Check(status);
    }
    start = match_end;
  }
  // The rest is added even when empty, so a text without a match comes back as a single part.
  parts.emplace_back(Matcher::ToUtf8(units.tempSubStringBetween(start, units.length())));
  return parts;
}

// Pads to a total width in UTF-16 units: "ab" with width 5 and "0" gives "000ab" on the left and
// "ab000" on the right. An empty padding or a negative width is an error even if no padding would
// be needed.
BsonValue Pad(const BsonValue& text, const BsonValue& width, const BsonValue& padding, bool left) {
  if (!text.IsString() || !width.IsNumber() || !padding.IsString())
    return BsonValue::Null;
  std::u16string pad = Units(padding);
  if (pad.empty())
    throw ArgumentOutOfRangeException("paddingChar");
  int32_t total = width.AsInt32();
  if (total < 0)
    OutOfRange("totalWidth");
  std::u16string units = Units(text);
  // A text already at or over the width is returned as it is, never cut.
  if (static_cast<int64_t>(units.size()) >= total)
    return text;
  // Must come before the fill is allocated, since the width is the caller's and can be as large as
  // an int32 allows.
  M::CheckTextLength(total, "totalWidth");
  std::u16string fill(static_cast<size_t>(total) - units.size(), pad[0]);
  return FromUnits(left ? fill + units : units + fill);
}

// The precision of a standard number format ("N2", "D8"); -1 for other formats and for
// precisions beyond 999999999, which the number formatter refuses itself.
int64_t StandardPrecision(const std::string& format) {
  // The cast matters because isalpha is undefined for negative values, which a plain char can hold
  // for bytes beyond ASCII.
  if (format.size() < 2 || !std::isalpha(static_cast<unsigned char>(format[0])))
    return -1;
  int64_t precision = 0;
  for (size_t i = 1; i < format.size(); ++i) {
    if (format[i] < '0' || format[i] > '9')
      return -1;
    precision = precision * 10 + (format[i] - '0');
    // Tested at every digit, so the number stays far below the 64-bit limit however many digits
    // follow. "N12" goes 0, 1, 12.
    if (precision > 999'999'999)
      return -1;
  }
  return precision;
}

// Every form is built from the hyphenated text and its hyphen-free digits, and an empty format
// means the hyphenated one.
std::string FormatGuid(const Guid& guid, const std::string& format) {
  std::string d = guid.ToString();
  if (format.empty() || format == "D" || format == "d")
    return d;
  std::string n;
  for (char c : d) {
    if (c != '-')
      n += c;
  }
  if (format == "N" || format == "n")
    return n;
  if (format == "B" || format == "b")
    return "{" + d + "}";
  if (format == "P" || format == "p")
    return "(" + d + ")";
  // Cuts the 32 digits into 8, 4 and 4, then eight pairs from offset 16:
  // 00112233445566778899aabbccddeeff becomes
  // {0x00112233,0x4455,0x6677,{0x88,0x99,0xaa,0xbb,0xcc,0xdd,0xee,0xff}}.
  if (format == "X" || format == "x") {
    std::string out =
        "{0x" + n.substr(0, 8) + ",0x" + n.substr(8, 4) + ",0x" + n.substr(12, 4) + ",{";
    for (int i = 0; i < 8; ++i) {
      out += (i ? ",0x" : "0x") + n.substr(16 + 2 * static_cast<size_t>(i), 2);
    }
    return out + "}}";
  }
  throw FormatException(
      "Format string can be only \"D\", \"d\", \"N\", \"n\", \"P\", \"p\", \"B\", \"b\", \"X\" or "
      "\"x\".");
}

}  // namespace

BsonValue M::LOWER(const BsonValue& text) {
  return text.IsString() ? BsonValue(Utf8::ToLower(text.AsString())) : BsonValue::Null;
}

BsonValue M::UPPER(const BsonValue& text) {
  return text.IsString() ? BsonValue(Utf8::ToUpper(text.AsString())) : BsonValue::Null;
}

BsonValue M::LTRIM(const BsonValue& text) {
  if (!text.IsString())
    return BsonValue::Null;
  std::u16string units = Units(text);
  return FromUnits(std::u16string_view(units).substr(TrimStart(units)));
}

BsonValue M::RTRIM(const BsonValue& text) {
  if (!text.IsString())
    return BsonValue::Null;
  std::u16string units = Units(text);
  return FromUnits(std::u16string_view(units).substr(0, TrimEnd(units, 0)));
}

BsonValue M::TRIM(const BsonValue& text) {
  if (!text.IsString())
    return BsonValue::Null;
  std::u16string units = Units(text);
  size_t start = TrimStart(units);
  // The end scan starts from the trimmed start, so a blank text gives an empty one.
  return FromUnits(std::u16string_view(units).substr(start, TrimEnd(units, start) - start));
}

BsonValue M::INDEXOF(const BsonValue& text, const BsonValue& search) {
  return INDEXOF(text, search, BsonValue(0));
}

// Returns a position from the start of the text, not from `start`: "b" in "abcabc" from 2 is found
// at 4. A missing text gives -1.
BsonValue M::INDEXOF(const BsonValue& text, const BsonValue& search, const BsonValue& start) {
  if (!text.IsString() || !search.IsString() || !start.IsNumber())
    return BsonValue::Null;
  std::u16string units = Units(text);
  int32_t from = start.AsInt32();
  // A start equal to the length is allowed; only an empty search text can be found there.
  if (from < 0 || from > static_cast<int64_t>(units.size()))
    OutOfRange("startIndex");
  size_t found = units.find(Units(search), static_cast<size_t>(from));
  return BsonValue(found == std::u16string::npos ? -1 : static_cast<int32_t>(found));
}

BsonValue M::SUBSTRING(const BsonValue& text, const BsonValue& start) {
  if (!text.IsString() || !start.IsNumber())
    return BsonValue::Null;
  std::u16string units = Units(text);
  int32_t from = start.AsInt32();
  // A start equal to the length is valid and gives an empty text.
  if (from < 0 || from > static_cast<int64_t>(units.size()))
    OutOfRange("startIndex");
  return FromUnits(std::u16string_view(units).substr(static_cast<size_t>(from)));
}

BsonValue M::SUBSTRING(const BsonValue& text, const BsonValue& start, const BsonValue& length) {
  if (!text.IsString() || !start.IsNumber() || !length.IsNumber())
    return BsonValue::Null;
  std::u16string units = Units(text);
  int32_t from = start.AsInt32();
  int32_t count = length.AsInt32();
  if (from < 0 || from > static_cast<int64_t>(units.size()))
    OutOfRange("startIndex");
  // Added in 64 bits, so a huge length cannot wrap around and slip through. For "hello", start 1
  // and length 3 give "ell", while 3 and 3 reach 6, past the 5 units, and throw.
  if (count < 0 || static_cast<int64_t>(from) + count > static_cast<int64_t>(units.size())) {
    OutOfRange("length");
  }
  return FromUnits(
      std::u16string_view(units).substr(static_cast<size_t>(from), static_cast<size_t>(count)));
}

BsonValue M::REPLACE(const BsonValue& text, const BsonValue& old_text, const BsonValue& new_text) {
  if (!text.IsString() || !old_text.IsString() || !new_text.IsString())
    return BsonValue::Null;
  const std::string& from = old_text.AsString();
  // An empty text is found everywhere without moving on, so both loops below would run forever.
  if (from.empty())
    throw ArgumentException("The value cannot be an empty string.", "oldValue");
  std::u16string units = Units(text);
  std::u16string old_units = Units(old_text);
  std::u16string new_units = Units(new_text);
  // Only a longer replacement can make the text grow, so only then are matches counted ahead.
  // Replacing "," by "--" in "a,b,c" gives 5 + 2 * (2 - 1) = 7.
  if (new_units.size() > old_units.size()) {
    int64_t count = 0;
    // Steps past each match just as the replacing loop does, so both see the same non-overlapping
    // matches: "aa" counts once in "aaa".
    for (size_t at = units.find(old_units); at != std::u16string::npos;
         at = units.find(old_units, at + old_units.size())) {
      ++count;
    }
    CheckTextLength(static_cast<int64_t>(units.size()) +
                        count * static_cast<int64_t>(new_units.size() - old_units.size()),
                    "newValue");
  }
  std::u16string out;
  size_t start = 0;
  for (;;) {
    size_t found = units.find(old_units, start);
    if (found == std::u16string::npos)
      break;
    out.append(units, start, found - start);
    out += new_units;
    // Continues in the source text after the match, so inserted text is never searched again.
    start = found + old_units.size();
  }
  out.append(units, start, std::u16string::npos);
  return FromUnits(out);
}

BsonValue M::LPAD(const BsonValue& text, const BsonValue& width, const BsonValue& padding) {
  return Pad(text, width, padding, true);
}

BsonValue M::RPAD(const BsonValue& text, const BsonValue& width, const BsonValue& padding) {
  return Pad(text, width, padding, false);
}

BsonSequence M::SPLIT(const BsonValue& text, const BsonValue& separator) {
  if (!text.IsString() || !separator.IsString())
    return BsonSequence();
  return BsonSequence::FromValues(SplitPlain(Units(text), Units(separator)));
}

BsonSequence M::SPLIT(const BsonValue& text, const BsonValue& pattern,
                      const BsonValue& use_pattern) {
  if (!text.IsString() || !pattern.IsString())
    return BsonSequence();
  // Only a boolean true selects pattern splitting; null or the number 1 splits plainly. The two
  // differ on empty parts: "a,,b" at "," gives two parts plainly and three as a pattern.
  if (!(use_pattern.IsBoolean() && use_pattern.AsBoolean()))
    return SPLIT(text, pattern);
  return BsonSequence::FromValues(SplitPattern(text.AsString(), pattern.AsString()));
}

BsonValue M::FORMAT(const BsonValue& value, const BsonValue& format) {
  if (!format.IsString())
    return BsonValue::Null;
  const std::string& f = format.AsString();
  // The value is written as the composite format "{0:" + format + "}" would write it.
  if (f.find_first_of("{}") != std::string::npos) {
    // Runs before the type is looked at, so a brace is refused even for values that ignore the
    // format.
    throw FormatException("Input string was not in a correct format.");
  }
  // The precision sets how many digits are written, so "D" with a huge number is stopped before
  // formatting. Formats without a precision give -1 and pass.
  if (value.IsNumber())
    CheckTextLength(StandardPrecision(f), "format");
  switch (value.Type()) {
    case BsonType::Null:
      return BsonValue(std::string());
    case BsonType::MinValue:
      return BsonValue("-oo");
    case BsonType::MaxValue:
      return BsonValue("+oo");
    case BsonType::Int32:
      return BsonValue(InvariantNumber::FormatInt32(value.AsInt32(), f));
    case BsonType::Int64:
      return BsonValue(InvariantNumber::FormatInt64(value.AsInt64(), f));
    case BsonType::Double:
      return BsonValue(InvariantNumber::FormatDouble(value.AsDouble(), f));
    case BsonType::Decimal:
      return BsonValue(InvariantNumber::FormatDecimal(value.AsDecimal(), f));
    // Texts ignore the format and come back unchanged.
    case BsonType::String:
      return value;
    case BsonType::Boolean:
      return BsonValue(value.AsBoolean() ? "True" : "False");
    case BsonType::DateTime:
      return BsonValue(InvariantDate::Format(value.AsDateTime(), f));
    case BsonType::Guid:
      return BsonValue(FormatGuid(value.AsGuid(), f));
    case BsonType::ObjectId:
      return BsonValue(value.AsObjectId().ToString());
    // Types without a text form of their own, such as documents and arrays, give their type name.
    default:
      return BsonValue(BsonTypeName(value.Type()));
  }
}

// Finds the pattern anywhere in the text, not only across all of it. Values that are not texts
// give false rather than null, while an invalid pattern throws.
BsonValue M::IS_MATCH(const BsonValue& text, const BsonValue& pattern) {
  if (!text.IsString() || !pattern.IsString())
    return BsonValue(false);
  Matcher matcher(pattern.AsString(), text.AsString());
  return BsonValue(matcher.Find());
}

// Looks at the first match only. Null means no match or a group that is neither number nor text;
// an empty text means the match has no such group or the group took no part in it.
BsonValue M::MATCH(const BsonValue& text, const BsonValue& pattern, const BsonValue& group) {
  if (!text.IsString() || !pattern.IsString())
    return BsonValue::Null;
  Matcher matcher(pattern.AsString(), text.AsString());
  if (!matcher.Find())
    return BsonValue::Null;
  int32_t number = -1;
  if (group.IsNumber()) {
    number = group.AsInt32();
  } else if (group.IsString()) {
    UErrorCode status = U_ZERO_ERROR;
    // An unknown name sets a failure status, which is answered with an empty text instead of going
    // through Check and throwing.
    number = matcher.Get().pattern().groupNumberFromName(
        icu::UnicodeString::fromUTF8(group.AsString()), status);
    if (U_FAILURE(status))
      return BsonValue(std::string());
  } else {
    return BsonValue::Null;
  }
  if (number < 0 || number > matcher.Get().groupCount())
    return BsonValue(std::string());
  UErrorCode status = U_ZERO_ERROR;
  // The start call comes first in the condition because it sets the status tested after it. With
  // (a)|(b) on "b", group 1 starts at -1 and gives an empty text, and group 2 gives "b".
  if (matcher.Get().start(number, status) < 0 || U_FAILURE(status)) {
    return BsonValue(std::string());
  }
  return BsonValue(Matcher::ToUtf8(matcher.Get().group(number, status)));
}

BsonValue M::LENGTH(const BsonValue& value) {
  switch (value.Type()) {
    case BsonType::Null:
      return BsonValue(0);
    case BsonType::String:
      // Counted in UTF-16 units to agree with INDEXOF and SUBSTRING, so a character outside the
      // basic plane counts as 2.
      return BsonValue(static_cast<int32_t>(Utf8::Utf16Length(value.AsString())));
    case BsonType::Document:
      return BsonValue(value.AsDocument().Count());
    case BsonType::Array:
      return BsonValue(value.AsArray().Count());
    case BsonType::Binary:
      return BsonValue(static_cast<int32_t>(value.AsBinaryView().size()));
    default:
      return BsonValue::Null;
  }
}

// ---------------------------------------------------------------------------------------------
// Documents and control

BsonValue M::EXTEND(const BsonValue& source, const BsonValue& extend) {
  if (source.IsDocument() && extend.IsDocument()) {
    BsonDocument from = source.AsDocument();
    BsonDocument result;
    for (const auto& [name, value] : from)
      result.Set(name, value);
    // Applied second, so its fields win: {a: 1, b: 2} extended by {b: 3} gives {a: 1, b: 3}.
    for (const auto& [name, value] : extend.AsDocument())
      result.Set(name, value);
    // The result is a new document, so the storage address of the source has to be carried over by
    // hand.
    result.SetStorageAddress(from.StorageAddress());
    return result;
  }
  if (source.IsDocument())
    return source;
  if (extend.IsDocument())
    return extend;
  return BsonDocument();
}

// Only null falls through to the right side; zero, false and an empty text are kept.
BsonValue M::COALESCE(const BsonValue& left, const BsonValue& right) {
  return left.IsNull() ? right : left;
}

BsonValue M::IIF(const BsonValue&, const BsonValue&, const BsonValue&) {
  throw NotImplementedException();
}

}  // namespace docdb
