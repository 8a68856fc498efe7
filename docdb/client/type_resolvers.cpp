/*
 * Looks up the expression text for a library method, property or constructor, so that calls in a
 * selector can be written as expressions. GetTypeResolver picks one resolver by kind from a table
 * that MakeTable fills on the first call. The resolver then answers by name, and by shape or
 * parameter types where overloads need different text. A result of none means there is no pattern,
 * while a few methods throw instead. The patterns are returned with their placeholders still in
 * them; nothing here fills them in.
 */
#include "docdb/client/type_resolvers.h"

#include <functional>
#include <map>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

using Patterns = std::map<std::string, std::string>;
using MethodRule = std::function<std::optional<std::string>(const SelectorMethod&)>;

// Returns a copy of the pattern, so a caller may pass a table that lives only for the call, as the
// Guid and Math rules do. A missing key gives none, which differs from a pattern that is empty
// text.
std::optional<std::string> Find(const Patterns& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end())
    return std::nullopt;
  return it->second;
}

// The one resolver class here: kinds differ only in the rules and the member table they pass in.
// Members are matched by name alone, while methods and constructors go through a function that can
// also look at the parameters.
class TableResolver : public ITypeResolver {
 public:
  TableResolver(
      MethodRule methods, Patterns members,
      std::function<std::optional<std::string>(const std::vector<std::string>&)> ctor = nullptr)
      : methods_(std::move(methods)), members_(std::move(members)), ctor_(std::move(ctor)) {}
  std::optional<std::string> ResolveMethod(const SelectorMethod& method) const override {
    // The rule is empty for BsonValue and Nullable, which pass nullptr. Calling an empty
    // std::function throws, so it is tested first and such kinds resolve no method.
    return methods_ ? methods_(method) : std::nullopt;
  }
  std::optional<std::string> ResolveMember(const std::string& member) const override {
    return Find(members_, member);
  }
  std::optional<std::string> ResolveCtor(
      const std::vector<std::string>& parameter_types) const override {
    // Only DateTime, Guid and ObjectId pass a constructor rule; the others keep the null default
    // and get none.
    return ctor_ ? ctor_(parameter_types) : std::nullopt;
  }

 private:
  MethodRule methods_;
  Patterns members_;
  std::function<std::optional<std::string>(const std::vector<std::string>&)> ctor_;
};

// For types whose overloads need no telling apart: shape and parameter types are ignored, so each
// overload of a name gets the same pattern. The table is moved into the returned function, which
// owns it for as long as the resolver lives.
MethodRule ByName(Patterns table) {
  return
      [table = std::move(table)](const SelectorMethod& method) { return Find(table, method.name); };
}

// The type name must be exactly "string"; a longer parameter list never matches, even when it
// starts with one.
bool IsOneText(const std::vector<std::string>& types) {
  return types.size() == 1 && types[0] == "string";
}

// ToString of a formattable value: plain or with one format text; no other overload translates.
std::optional<std::string> FormattedToString(const SelectorMethod& method) {
  // By example, no parameters gives STRING(#), {"string"} gives FORMAT(#, @0), and {"int"} or
  // {"string", "string"} gives none.
  if (method.parameter_types.empty())
    return "STRING(#)";
  if (IsOneText(method.parameter_types))
    return "FORMAT(#, @0)";
  return std::nullopt;
}

// Sequence methods in their static form: the sequence is argument 0, so the patterns say @0 where
// other types say #, and a function or value passed along is @1. The method's shape selects the
// table, because one name can have two forms: Count is COUNT(@0) alone but COUNT(FILTER(@0 => @1))
// with an item function.
std::optional<std::string> Enumerable(const SelectorMethod& method) {
  static const Patterns kNothing = {
      {"Count", "COUNT(@0)"},       {"Any", "COUNT(@0) > 0"},    {"Sum", "SUM(@0)"},
      {"Average", "AVG(@0)"},       {"Max", "MAX(@0)"},          {"Min", "MIN(@0)"},
      {"First", "@0[0]"},           {"FirstOrDefault", "@0[0]"}, {"Single", "@0[0]"},
      {"SingleOrDefault", "@0[0]"}, {"Last", "@0[-1]"},          {"LastOrDefault", "@0[-1]"},
      {"ToList", "ARRAY(@0)"},      {"ToArray", "ARRAY(@0)"},    {"AsEnumerable", "@0[*]"}};
  // Any and All use the % predicate form, while the rest pass the function to FILTER or MAP first.
  // Sum with a function thus adds up the mapped values: SUM(MAP(@0 => @1)). Where and Select
  // appear only here, so without an item function they resolve to none.
  static const Patterns kItemFunction = {{"Count", "COUNT(FILTER(@0 => @1))"},
                                         {"Any", "@0 ANY %"},
                                         {"All", "@0 ALL %"},
                                         {"Sum", "SUM(MAP(@0 => @1))"},
                                         {"Average", "AVG(MAP(@0 => @1))"},
                                         {"Max", "MAX(MAP(@0 => @1))"},
                                         {"Min", "MIN(MAP(@0 => @1))"},
                                         {"First", "FIRST(FILTER(@0 => @1))"},
                                         {"FirstOrDefault", "FIRST(FILTER(@0 => @1))"},
                                         {"Single", "FIRST(FILTER(@0 => @1))"},
                                         {"SingleOrDefault", "FIRST(FILTER(@0 => @1))"},
                                         {"Last", "LAST(FILTER(@0 => @1))"},
                                         {"LastOrDefault", "LAST(FILTER(@0 => @1))"},
                                         {"Where", "FILTER(@0 => @1)"},
                                         {"Select", "MAP(@0 => @1)"}};
  // A name not found under its shape breaks out of the switch instead of returning, so that the
  // Contains test below still gets its turn.
  switch (method.shape) {
    case MethodShape::Nothing:
      if (auto pattern = Find(kNothing, method.name))
        return pattern;
      break;
    case MethodShape::ItemFunction:
      if (auto pattern = Find(kItemFunction, method.name))
        return pattern;
      break;
    case MethodShape::Index:
      if (method.name == "ElementAt")
        return "@0[@1]";
      break;
    case MethodShape::Other:
      break;
  }
  // Tested by name after the switch, so Contains resolves whatever shape it was given. Neither
  // table may gain a Contains entry without taking precedence over this line for its shape.
  if (method.name == "Contains")
    return "@0 ANY = @1";
  return std::nullopt;
}

// Copied into both the Enumerable and the Collection resolver by MakeTable, so it has to be
// constructed before the first call of GetTypeResolver.
const Patterns kSequenceMembers = {{"Length", "LENGTH(#)"}, {"Count", "COUNT(#)"}};

std::map<ResolverKind, std::unique_ptr<ITypeResolver>> MakeTable() {
  std::map<ResolverKind, std::unique_ptr<ITypeResolver>> table;
  // Takes ownership of the raw pointer. Adding a kind a second time deletes its earlier resolver
  // and keeps the later one.
  auto add = [&](ResolverKind kind, ITypeResolver* resolver) { table[kind].reset(resolver); };

  Patterns bson_members = {{"IsArray", "IS_ARRAY(#)"},       {"IsBinary", "IS_BINARY(#)"},
                           {"IsBoolean", "IS_BOOLEAN(#)"},   {"IsDateTime", "IS_DATETIME(#)"},
                           {"IsDecimal", "IS_DECIMAL(#)"},   {"IsDocument", "IS_DOCUMENT(#)"},
                           {"IsDouble", "IS_DOUBLE(#)"},     {"IsGuid", "IS_GUID(#)"},
                           {"IsInt32", "IS_INT32(#)"},       {"IsInt64", "IS_INT64(#)"},
                           {"IsMaxValue", "IS_MAXVALUE(#)"}, {"IsMinValue", "IS_MINVALUE(#)"},
                           {"IsNull", "IS_NULL(#)"},         {"IsNumber", "IS_NUMBER(#)"},
                           {"IsObjectId", "IS_OBJECTID(#)"}, {"IsString", "IS_STRING(#)"}};
  // The As members become the object itself: the expression gets no conversion and no type test
  // from them.
  for (const char* name :
       {"AsArray", "AsBinary", "AsBoolean", "AsDateTime", "AsDecimal", "AsDocument", "AsDouble",
        "AsGuid", "AsInt32", "AsInt64", "AsObjectId", "AsString"})
    bson_members[name] = "#";
  add(ResolverKind::BsonValue, new TableResolver(nullptr, bson_members));

  // These are static routines, so the value to convert is @0 and no pattern mentions #.
  add(ResolverKind::Convert, new TableResolver(ByName({{"ToInt32", "INT32(@0)"},
                                                       {"ToInt64", "INT64(@0)"},
                                                       {"ToDouble", "DOUBLE(@0)"},
                                                       {"ToDecimal", "DECIMAL(@0)"},
                                                       {"ToString", "STRING(@0)"},
                                                       {"ToBoolean", "BOOL(@0)"},
                                                       {"ToDateTime", "DATE(@0)"},
                                                       {"FromBase64String", "BINARY(@0)"}}),
                                               {}));

  add(ResolverKind::DateTime,
      new TableResolver(
          [](const SelectorMethod& method) -> std::optional<std::string> {
            // DATEADD takes the amount before the date, so the argument precedes the object:
            // AddDays(3) becomes DATEADD('d', 3, #). The unit letters are case-sensitive in
            // meaning here: 'M' is used for months and 'm' for minutes.
            static const Patterns kMethods = {{"Parse", "DATETIME(@0)"},
                                              {"Equals", "# = @0"},
                                              {"AddYears", "DATEADD('y', @0, #)"},
                                              {"AddMonths", "DATEADD('M', @0, #)"},
                                              {"AddDays", "DATEADD('d', @0, #)"},
                                              {"AddHours", "DATEADD('h', @0, #)"},
                                              {"AddMinutes", "DATEADD('m', @0, #)"},
                                              {"AddSeconds", "DATEADD('s', @0, #)"},
                                              {"ToUniversalTime", "TO_UTC(#)"}};
            // Handled before the table because its pattern depends on the parameters, which a
            // lookup by name cannot see.
            if (method.name == "ToString")
              return FormattedToString(method);
            return Find(kMethods, method.name);
          },
          {{"Now", "NOW()"},
           {"UtcNow", "NOW_UTC()"},
           {"Today", "TODAY()"},
           {"Year", "YEAR(#)"},
           {"Month", "MONTH(#)"},
           {"Day", "DAY(#)"},
           {"Hour", "HOUR(#)"},
           {"Minute", "MINUTE(#)"},
           {"Second", "SECOND(#)"},
           {"Date", "DATETIME(YEAR(#), MONTH(#), DAY(#))"},
           {"ToLocalTime", "TO_LOCAL(#)"},
           {"ToUniversalTime", "TO_UTC(#)"}},
          [](const std::vector<std::string>& types) -> std::optional<std::string> {
            // Only the year, month and day form translates; a constructor with more parts, or with
            // other parameter types, gives none.
            if (types == std::vector<std::string>{"int", "int", "int"})
              return "DATETIME(@0, @1, @2)";
            return std::nullopt;
          }));

  // The four number types share one set of rules and differ only in the function that parses text,
  // so Parse on Int32 gives INT32(@0) and on Double gives DOUBLE(@0).
  for (auto [kind, function] :
       {std::pair{ResolverKind::Int32, "INT32"}, std::pair{ResolverKind::Int64, "INT64"},
        std::pair{ResolverKind::Decimal, "DECIMAL"}, std::pair{ResolverKind::Double, "DOUBLE"}}) {
    std::string parse = std::string(function) + "(@0)";
    // The function captures its own copy of the parse text, since the loop's string is gone by the
    // time the resolver is used.
    add(kind, new TableResolver(
                  [parse](const SelectorMethod& method) -> std::optional<std::string> {
                    if (method.name == "ToString")
                      return FormattedToString(method);
                    if (method.name == "Parse")
                      return parse;
                    if (method.name == "Equals")
                      return "# = @0";
                    return std::nullopt;
                  },
                  {}));
  }

  add(ResolverKind::Enumerable, new TableResolver(Enumerable, kSequenceMembers));
  add(ResolverKind::Collection, new TableResolver(
                                    [](const SelectorMethod& method) -> std::optional<std::string> {
                                      // Must come before the call to Enumerable, which would
                                      // answer "@0 ANY = @1". Here the collection is the object
                                      // and the value sought is argument 0, so the numbering
                                      // shifts by one. Other names take the static patterns
                                      // unchanged.
                                      if (method.name == "Contains")
                                        return "# ANY = @0";
                                      return Enumerable(method);
                                    },
                                    kSequenceMembers));

  add(ResolverKind::Guid,
      new TableResolver(
          [](const SelectorMethod& method) -> std::optional<std::string> {
            // Throws instead of returning none, so that the message can point to Parse.
            if (method.name == "TryParse")
              throw NotSupportedException("There is no TryParse translate. Use Guid.Parse()");
            return Find({{"ToString", "STRING(#)"},
                         {"NewGuid", "GUID()"},
                         {"Parse", "GUID(@0)"},
                         {"Equals", "# = @0"}},
                        method.name);
          },
          {{"Empty", "GUID('00000000-0000-0000-0000-000000000000')"}},
          [](const std::vector<std::string>& types) -> std::optional<std::string> {
            if (IsOneText(types))
              return "GUID(@0)";
            return std::nullopt;
          }));

  add(ResolverKind::ObjectId,
      new TableResolver(ByName({{"ToString", "STRING(#)"}, {"Equals", "# = @0"}}),
                        {{"Empty", "OBJECTID('000000000000000000000000')"},
                         {"CreationTime", "OID_CREATIONTIME(#)"}},
                        [](const std::vector<std::string>& types) -> std::optional<std::string> {
                          if (IsOneText(types))
                            return "OBJECTID(@0)";
                          return std::nullopt;
                        }));

  // Value is the object itself. The parentheses around HasValue keep the comparison a single
  // operand when it stands inside a larger expression.
  add(ResolverKind::Nullable,
      new TableResolver(nullptr, {{"HasValue", "(IS_NULL(#) = false)"}, {"Value", "#"}}));

  add(ResolverKind::Math,
      new TableResolver(
          [](const SelectorMethod& method) -> std::optional<std::string> {
            // Only the number of parameters is checked, not their types. One argument, or three,
            // throws rather than giving none, so the caller learns what the method needs.
            if (method.name == "Round") {
              if (method.parameter_types.size() != 2)
                throw ArgumentOutOfRangeException(
                    "Round", "Method Round need 2 arguments when convert to BsonExpression");
              return "ROUND(@0, @1)";
            }
            return Find({{"Abs", "ABS(@0)"}, {"Pow", "POW(@0, @1)"}}, method.name);
          },
          {}));

  add(ResolverKind::Regex,
      new TableResolver(ByName({{"Split", "SPLIT(@0, @1, true)"}, {"IsMatch", "IS_MATCH(@0, @1)"}}),
                        {}));

  add(ResolverKind::String, new TableResolver(
                                [](const SelectorMethod& method) -> std::optional<std::string> {
                                  // The LIKE patterns join the wildcard to the argument within the
                                  // expression: StartsWith("ab") compares with 'ab' + '%', and
                                  // EndsWith puts the '%' in front. IsNullOrEmpty and
                                  // IsNullOrWhiteSpace are static, so they test @0 instead of #.
                                  static const Patterns kMethods = {
                                      {"Count", "LENGTH(#)"},
                                      {"Trim", "TRIM(#)"},
                                      {"TrimStart", "LTRIM(#)"},
                                      {"TrimEnd", "RTRIM(#)"},
                                      {"ToUpper", "UPPER(#)"},
                                      {"ToLower", "LOWER(#)"},
                                      {"StartsWith", "# LIKE (@0 + '%')"},
                                      {"EndsWith", "# LIKE ('%' + @0)"},
                                      {"Contains", "# LIKE ('%' + @0 + '%')"},
                                      {"Equals", "# = @0"},
                                      {"ToString", "#"},
                                      {"Replace", "REPLACE(#, @0, @1)"},
                                      {"PadLeft", "LPAD(#, @0, @1)"},
                                      {"PadRight", "RPAD(#, @0, @1)"},
                                      {"IsNullOrEmpty", "(LENGTH(@0) = 0)"},
                                      {"IsNullOrWhiteSpace", "(LENGTH(TRIM(@0)) = 0)"}};
                                  // Tells the overloads of Substring and IndexOf apart by count:
                                  // Substring(3) gives SUBSTRING(#, @0), and Substring(3, 2) gives
                                  // SUBSTRING(#, @0, @1). Any count other than one takes the
                                  // longer form.
                                  bool one = method.parameter_types.size() == 1;
                                  if (method.name == "Substring")
                                    return one ? "SUBSTRING(#, @0)" : "SUBSTRING(#, @0, @1)";
                                  if (method.name == "IndexOf")
                                    return one ? "INDEXOF(#, @0)" : "INDEXOF(#, @0, @1)";
                                  // These two stop the translation with an exception, whereas an
                                  // unknown name falls to the lookup below and gives none.
                                  if (method.name == "Join" || method.name == "Format")
                                    throw NotImplementedException();
                                  return Find(kMethods, method.name);
                                },
                                {{"Length", "LENGTH(#)"}, {"Empty", "''"}}));
  return table;
}

}  // namespace

const ITypeResolver* GetTypeResolver(ResolverKind kind) {
  // Built once, on the first call; the language makes concurrent first calls wait for it. It is
  // const afterwards, so lookups need no lock.
  static const auto table = MakeTable();
  auto it = table.find(kind);
  // The table keeps ownership: callers must not delete the pointer, which stays valid until the
  // program's statics are destroyed.
  return it == table.end() ? nullptr : it->second.get();
}

}  // namespace docdb
