/*
 * Renders a query as command text and builds the predicate expressions that filter it. The field
 * builders append an operator and @0 to the field text and go through CreateParsed, whose locked
 * cache keeps one parsed form per text and binds each call's value to it. And and Or work on
 * finished expressions instead: they merge both parameter documents, rename the right side's
 * clashing parameters in its source, and create a new expression from the joined text.
 */
#include "docdb/document/query.h"

#include <list>
#include <mutex>
#include <unordered_map>

#include "docdb/document/bson_document.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"

namespace docdb {

namespace {

// Run before any text is built, as a blank field would leave just an operator and @0 to parse.
void RequireText(std::string_view text, const char* name) {
  if (StringExtensions::IsNullOrWhiteSpace(text))
    throw ArgumentNullException(name);
}

// The parsed expressions of the builders' texts: a builder's text depends only on its field and
// operator, so each later call binds its value to the parsed form instead of parsing again.
// Bounded like the compiled-form caches, least recently used first out.
class ParsedTexts {
 public:
  static constexpr size_t kCapacity = 1024;
  // Longer texts bypass the cache, so with kCapacity the kept texts stay within 1 MiB.
  static constexpr size_t kMaxKeyLength = 1024;

  BsonExpressionPtr Create(const std::string& text, const BsonDocument& parameters) {
    if (text.size() > kMaxKeyLength)
      return BsonExpression::Create(text, parameters);
    {
      std::lock_guard lock(mutex_);
      auto found = index_.find(text);
      if (found != index_.end()) {
        // Splicing relinks the node without moving it, so the iterator and the key view held in
        // index_ stay valid.
        entries_.splice(entries_.begin(), entries_, found->second);
        BsonExpressionPtr parsed = found->second->second;
        return parsed->WithParameters(parameters);
      }
    }
    // Parsed outside the lock; a text that fails to parse throws and is not kept.
    BsonExpressionPtr parsed = BsonExpression::Create(text, parameters);
    std::lock_guard lock(mutex_);
    // Looked up again because another thread may have added the same text while the lock was free;
    // a second entry would sit in the list without an index entry of its own.
    if (index_.find(text) == index_.end()) {
      // The kept form holds a document of its own, never one a caller may change.
      entries_.emplace_front(text, parsed->WithParameters(BsonDocument()));
      // The key views the string inside the list node, not the caller's text, which may be gone
      // after the call.
      index_.emplace(entries_.front().first, entries_.begin());
      if (entries_.size() > kCapacity) {
        // Erased from the index first: its key views the string that pop_back destroys.
        index_.erase(entries_.back().first);
        entries_.pop_back();
      }
    }
    return parsed;
  }

 private:
  using Entry = std::pair<std::string, BsonExpressionPtr>;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  // Keys view the strings in entries_, so an entry must leave this map before its list node goes.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// One cache serves all builders in the process. The parameter is named "0" to match the @0 in
// their texts.
BsonExpressionPtr CreateParsed(const std::string& text, const BsonValue& value) {
  static ParsedTexts parsed;
  BsonDocument parameters = BsonDocument::WithCapacity(1);
  parameters.Set("0", value);
  return parsed.Create(text, parameters);
}

BsonExpressionPtr Compare(std::string_view field, const char* op, const BsonValue& value) {
  RequireText(field, "field");
  return CreateParsed(std::string(field) + op + "@0", value);
}

// The canonical source with the parameter references named in `names` renamed. Sources hold
// texts only as JSON strings in double quotes, so a reference is an @ outside them followed by a
// name.
std::string RenameParameters(const std::string& source,
                             const std::unordered_map<std::string, std::string>& names) {
  std::u16string units = Utf8::ToUtf16(source);
  std::u16string out;
  size_t i = 0;
  // A single pass that never rereads its own output, so a number just written cannot be renamed
  // again.
  while (i < units.size()) {
    char16_t c = units[i];
    if (c == u'"') {
      size_t end = i + 1;
      // A backslash skips two units, so an escaped quote does not end the text. The skip can run
      // past the end, hence the min below.
      while (end < units.size() && units[end] != u'"')
        end += units[end] == u'\\' ? 2 : 1;
      end = std::min(end + 1, units.size());
      out.append(units, i, end - i);
      i = end;
      continue;
    }
    if (c == u'@' && i + 1 < units.size() && Tokenizer::IsWordChar(units[i + 1], false)) {
      // A name starting with a digit ends at the first non-digit; other names run over all word
      // characters.
      bool digits = units[i + 1] >= u'0' && units[i + 1] <= u'9';
      size_t end = i + 1;
      while (end < units.size() && (digits ? (units[end] >= u'0' && units[end] <= u'9')
                                           : Tokenizer::IsWordChar(units[end], false))) {
        ++end;
      }
      std::string name = Utf8::FromUtf16(std::u16string_view(units).substr(i + 1, end - i - 1));
      // The map is keyed by folded names, so the lookup must fold too. A name without an entry
      // keeps its spelling.
      auto renamed = names.find(FoldName(name));
      out += u'@';
      out += renamed != names.end() ? Utf8::ToUtf16(renamed->second)
                                    : units.substr(i + 1, end - i - 1);
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return Utf8::FromUtf16(out);
}

// "(" left " AND|OR " right ")" over the union of both parameter documents; the right side's
// parameters whose names the left side uses take the next free numbers.
BsonExpressionPtr Combine(const BsonExpressionPtr& left, const BsonExpressionPtr& right,
                          const char* op) {
  if (!left)
    throw ArgumentNullException("left");
  if (!right)
    throw ArgumentNullException("right");
  BsonDocument parameters;
  for (const auto& [name, value] : left->Parameters())
    parameters.Set(name, value);
  std::unordered_map<std::string, std::string> renames;
  int next = 0;
  for (const auto& [name, value] : right->Parameters()) {
    std::string target = name;
    if (parameters.ContainsKey(name)) {
      // The number must be free on both sides, or it could clash with a right-hand parameter not
      // yet merged. With left {0} and right {0, 1}, the right's 0 becomes 2 and its 1 stays.
      while (parameters.ContainsKey(std::to_string(next)) ||
             right->Parameters().ContainsKey(std::to_string(next))) {
        ++next;
      }
      target = std::to_string(next);
      renames.emplace(FoldName(name), target);
    }
    // Also marks the number as taken for the next clash.
    parameters.Set(target, value);
  }
  std::string right_source =
      renames.empty() ? right->Source() : RenameParameters(right->Source(), renames);
  // The parentheses keep the pair together when the result is combined again, such as an OR inside
  // an AND.
  return BsonExpression::Create("(" + left->Source() + op + right_source + ")", parameters);
}

std::string Source(const BsonExpressionPtr& expression) {
  return expression ? expression->Source() : "<null>";
}

}  // namespace

std::string BsonAutoIdName(BsonAutoId kind) {
  switch (kind) {
    case BsonAutoId::Int32:
      return "Int32";
    case BsonAutoId::Int64:
      return "Int64";
    case BsonAutoId::ObjectId:
      return "ObjectId";
    case BsonAutoId::Guid:
      return "Guid";
  }
  // A value outside the enum is shown as its number.
  return std::to_string(static_cast<int>(kind));
}

std::string Query::ToSQL(std::optional<std::string_view> collection) const {
  std::string sql;
  auto line = [&sql](const std::string& text) { sql += text + "\n"; };
  if (ExplainPlan)
    line("EXPLAIN");
  line("SELECT " + Source(Select));
  if (Into)
    line("INTO " + *Into + ":" + Utf8::ToLower(BsonAutoIdName(IntoAutoId)));
  line("FROM " + (collection ? std::string(*collection) : std::string("<null>")));
  auto joined = [](const std::vector<BsonExpressionPtr>& list, const char* separator) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i)
      out += (i ? separator : "") + Source(list[i]);
    return out;
  };
  if (!Includes.empty())
    line("INCLUDE " + joined(Includes, ", "));
  if (!Where.empty())
    line("WHERE " + joined(Where, " AND "));
  if (GroupBy)
    line("GROUP BY " + GroupBy->Source());
  if (Having)
    line("HAVING " + Having->Source());
  if (OrderBy) {
    // Any order other than 1 or -1 stays visible in the text: 0 gives "INVALID(0)".
    std::string order = Order == Ascending    ? "ASC"
                        : Order == Descending ? "DESC"
                                              : "INVALID(" + std::to_string(Order) + ")";
    line("ORDER BY " + OrderBy->Source() + " " + order);
  }
  // The maximum stands for no limit and is left out; a limit of 0 is still written.
  if (Limit != std::numeric_limits<int32_t>::max())
    line("LIMIT " + std::to_string(Limit));
  if (Offset != 0)
    line("OFFSET " + std::to_string(Offset));
  if (ForUpdate)
    line("FOR UPDATE");
  // Trimmed of white space at both ends.
  size_t start = sql.find_first_not_of(" \t\r\n");
  // Drops the newline that the last clause leaves; those between clauses remain.
  size_t end = sql.find_last_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : sql.substr(start, end - start + 1);
}

BsonExpressionPtr Query::EQ(std::string_view field, const BsonValue& value) {
  return Compare(field, " = ", value);
}
BsonExpressionPtr Query::LT(std::string_view field, const BsonValue& value) {
  return Compare(field, " < ", value);
}
BsonExpressionPtr Query::LTE(std::string_view field, const BsonValue& value) {
  return Compare(field, " <= ", value);
}
BsonExpressionPtr Query::GTE(std::string_view field, const BsonValue& value) {
  return Compare(field, " >= ", value);
}
BsonExpressionPtr Query::Not(std::string_view field, const BsonValue& value) {
  return Compare(field, " != ", value);
}

BsonExpressionPtr Query::Contains(std::string_view field, std::string_view text) {
  RequireText(field, "field");
  RequireText(text, "value");
  // The text "ab" becomes the value %ab%, bound to @0, so it never enters the expression text.
  std::string pattern(1, '%');
  pattern += text;
  pattern += '%';
  return Compare(field, " LIKE ", BsonValue(std::move(pattern)));
}

// The whole array binds to the single @0, so lists of different lengths share one cached form.
BsonExpressionPtr Query::In(std::string_view field, const BsonArray& values) {
  return Compare(field, " IN ", values);
}

BsonExpressionPtr Query::And(const BsonExpressionPtr& left, const BsonExpressionPtr& right) {
  return Combine(left, right, " AND ");
}

BsonExpressionPtr Query::And(const std::vector<BsonExpressionPtr>& expressions) {
  if (expressions.size() < 2)
    throw ArgumentException("At least two Query should be passed");
  BsonExpressionPtr result = expressions[0];
  // Each step renumbers against everything merged so far: three filters that each use @0 end up
  // with @0, @1 and @2.
  for (size_t i = 1; i < expressions.size(); ++i)
    result = And(result, expressions[i]);
  return result;
}

BsonExpressionPtr Query::Or(const BsonExpressionPtr& left, const BsonExpressionPtr& right) {
  return Combine(left, right, " OR ");
}

// Checks the field itself rather than through Compare, so the error names "arrayField".
BsonExpressionPtr QueryAny::EQ(std::string_view array_field, const BsonValue& value) {
  RequireText(array_field, "arrayField");
  return CreateParsed(std::string(array_field) + " ANY = @0", value);
}

}  // namespace docdb
