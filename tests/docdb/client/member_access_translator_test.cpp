// Typed selectors to expression text: a table of the catalogue's kinds of access with the text and
// parameters each must give, the Part's refusals, and a check that the texts parse and select.
#include "docdb/client/member_access_translator.h"

#include <gtest/gtest.h>

#include <functional>

#include "docdb/client/selector.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// Explicit numbers show which form reaches a parameter: Failed must arrive as 20, not as its
// position 2.
enum class RestoreStatus { Pending = 0, Suceeded = 10, Failed = 20 };

struct Owner {
  std::string Name;
};
struct Row {
  int32_t UID = 0;
  std::string Domain;
  std::string ThreadId;
  std::string Summary;
  bool IsFolder = false;
  bool IsTrashed = false;
  int64_t Version = 0;
  int32_t Count = 0;
  double Price = 0;
  RestoreStatus Status = RestoreStatus::Pending;
  std::vector<std::string> LabelIds;
  std::optional<DateTime> Finished;
  std::map<std::string, int32_t> Sizes;
  Owner Main;
  // The registration below has no Member call for this field, so selecting it must end in the
  // mapper's not-found error.
  std::string Unregistered;
};

// The members are public because the table's lambdas and ExpectRefused call Translate from outside
// the class. GoogleTest builds a new fixture for each test, so a change to the mapper ends with
// the test that made it.
class MemberAccessTranslatorTest : public ::testing::Test {
 public:
  MemberAccessTranslatorTest() {
    // With this on, an enum constant becomes its number in the parameters. RefusalsNameTheirCause
    // turns it off to reach the error for an unmapped enum.
    mapper.EnumsAsIntegers = true;
    mapper.RegisterEntity<Owner>([] { return Owner{}; }, [](EntityMappingBuilder<Owner>& b) {
      b.Member("Name", &Owner::Name);
    });
    mapper.RegisterEntity<Row>([] { return Row{}; }, [](EntityMappingBuilder<Row>& b) {
      // Key has no struct member behind it: it is computed from Domain and ThreadId. A selector
      // can therefore reach it only by name, through Field, as the $.Key case does.
      b.Id("UID", &Row::UID)
          .Member("Domain", &Row::Domain)
          .Member("ThreadId", &Row::ThreadId)
          .Member("Summary", &Row::Summary)
          .Member("IsFolder", &Row::IsFolder)
          .Member("IsTrashed", &Row::IsTrashed)
          .Member("Version", &Row::Version)
          .Member("Count", &Row::Count)
          .Member("Price", &Row::Price)
          .Enum("Status", &Row::Status)
          .Collection("LabelIds", &Row::LabelIds)
          .Member("Finished", &Row::Finished)
          .Dictionary("Sizes", &Row::Sizes)
          .Member("Main", &Row::Main)
          .WriteOnly<std::string>("Key", [](const Row& r) { return r.Domain + r.ThreadId; });
    });
  }
  // Turns the lambda into an expression tree through MakeSelector and translates its root node. It
  // is a template because each lambda has its own type.
  template <class F>
  MemberAccessTranslator::Translation Translate(F body) {
    return MemberAccessTranslator(mapper, MakeSelector<Row>(body).Node()).Translate();
  }
  BsonMapper mapper;
};

using X = Expr<Row>;

// One row of the table. std::function hides the differing lambda types, so selectors that yield
// strings, numbers, booleans or records fit in one array.
struct SelectorCase {
  const char* text;
  std::function<MemberAccessTranslator::Translation(MemberAccessTranslatorTest&)> translate;
  BsonDocument parameters;
};

// The preprocessor splits arguments at commas outside parentheses, and braces do not protect them.
// The pairs {"p0", 20}, {"p1", 10} thus arrive as four pieces, which __VA_ARGS__ joins again with
// their commas. A body must keep its own commas inside parentheses. With no pairs the expected
// document is empty.
#define CASE(text, body, ...) \
  SelectorCase { text, [](MemberAccessTranslatorTest& t) { return t.Translate(body); }, \
                 BsonDocument{__VA_ARGS__} }

TEST_F(MemberAccessTranslatorTest, CatalogueAccessGivesItsText) {
  // The texts are compared character by character, so the double space after ANY and ALL in the
  // lambda forms counts. Compared or searched values become parameters, while the positions and
  // keys given to At stand in the text itself. The operators && and & differ too: && spells a bare
  // boolean as "= true", & leaves it bare.
  const SelectorCase cases[] = {
      CASE("$.ThreadId", [](X x) { return x[&Row::ThreadId]; }),
      CASE("$._id", [](X x) { return x[&Row::UID]; }),
      CASE("$", [](X x) { return x; }),
      CASE("$.Main.Name", [](X x) { return x[&Row::Main][&Owner::Name]; }),
      CASE("$.Key", [](X x) { return x.Field<std::string>("Key"); }),
      CASE("($.Domain = @p0)", [](X x) { return x[&Row::Domain] == "a.com"; }, {"p0", "a.com"}),
      CASE("(LOWER($.Domain) = @p0)", [](X x) { return x[&Row::Domain].ToLower() == "a.com"; },
           {"p0", "a.com"}),
      CASE("UPPER($.Domain)", [](X x) { return x[&Row::Domain].ToUpper(); }),
      CASE("LENGTH($.Domain)", [](X x) { return x[&Row::Domain].Length(); }),
      CASE("($._id = @p0)", [](X x) { return x[&Row::UID] == 7; }, {"p0", 7}),
      CASE("($.Version >= @p0)", [](X x) { return x[&Row::Version] >= 5; },
           {"p0", int64_t{5}}),
      CASE("($.Count + @p0)", [](X x) { return x[&Row::Count] + 1; }, {"p0", 1}),
      CASE("$.Summary LIKE ('%' + @p0 + '%')",
           [](X x) { return x[&Row::Summary].Contains("x y"); }, {"p0", "x y"}),
      CASE("$.Summary LIKE (@p0 + '%')", [](X x) { return x[&Row::Summary].StartsWith(" a "); },
           {"p0", " a "}),
      CASE("$.Summary LIKE ('%' + @p0)", [](X x) { return x[&Row::Summary].EndsWith("z"); },
           {"p0", "z"}),
      CASE("((($.IsFolder) = true) AND ($.IsTrashed = false))",
           [](X x) { return x[&Row::IsFolder] && !x[&Row::IsTrashed]; }),
      CASE("((($.IsFolder) = true) AND (($.IsTrashed) = true))",
           [](X x) { return x[&Row::IsFolder] && x[&Row::IsTrashed]; }),
      CASE("($.IsFolder AND $.IsTrashed)",
           [](X x) { return x[&Row::IsFolder] & x[&Row::IsTrashed]; }),
      CASE("(($.Status = @p0) OR ($.Status = @p1))",
           [](X x) {
             // Parameters are numbered as the constants appear from left to right, so Failed gives
             // p0 = 20 and Suceeded p1 = 10, against the order of the enum.
             return x[&Row::Status] == RestoreStatus::Failed ||
                    x[&Row::Status] == RestoreStatus::Suceeded;
           },
           {"p0", 20}, {"p1", 10}),
      CASE("(($.ThreadId = @p0) AND (COUNT($.LabelIds) > @p1))",
           [](X x) { return x[&Row::ThreadId] == "t1" && x[&Row::LabelIds].Count() > 0; },
           {"p0", "t1"}, {"p1", 0}),
      CASE("$.LabelIds ANY = @p0", [](X x) { return x[&Row::LabelIds].Contains("INBOX"); },
           {"p0", "INBOX"}),
      CASE("@p0 ANY = $.ThreadId",
           [](X x) { return Const(BsonArray{"a", "b"}).Contains(x[&Row::ThreadId].As<BsonValue>()); },
           {"p0", BsonArray{"a", "b"}}),
      CASE("$.LabelIds ANY  = @p0",
           [](X x) { return x[&Row::LabelIds].Any([](Expr<std::string> l) { return l == "A"; }); },
           {"p0", "A"}),
      CASE("$.LabelIds ANY  LIKE (@p0 + '%')",
           [](X x) {
             // The item l leaves no name in the text: the quantifier stands for it, and only the
             // operator and the right side are written.
             return x[&Row::LabelIds].Any([](Expr<std::string> l) { return l.StartsWith("C"); });
           },
           {"p0", "C"}),
      CASE("$.LabelIds ALL  != @p0",
           [](X x) { return x[&Row::LabelIds].All([](Expr<std::string> l) { return l != "S"; }); },
           {"p0", "S"}),
      CASE("COUNT($.LabelIds) > 0", [](X x) { return x[&Row::LabelIds].Any(); }),
      CASE("$.LabelIds[0]", [](X x) { return x[&Row::LabelIds].At(0); }),
      CASE("$.Sizes.['k']", [](X x) { return x[&Row::Sizes].At("k"); }),
      CASE("(IS_NULL($.Finished) = false)", [](X x) { return x[&Row::Finished].HasValue(); }),
      CASE("YEAR($.Finished)", [](X x) { return x[&Row::Finished].Value().Year(); }),
      CASE("(LENGTH($.Summary) = 0)", [](X x) { return IsNullOrEmpty(x[&Row::Summary]); }),
      CASE("INT32($.Price)", [](X x) { return x[&Row::Price].As<int32_t>(); }),
      CASE("IIF($.IsFolder, $.Domain, @p0)",
           [](X x) { return Iif(x[&Row::IsFolder], x[&Row::Domain], Const("none")); },
           {"p0", "none"}),
      CASE("{ 'D': $.Domain, 'N': $.Main.Name }",
           [](X x) { return NewRecord({{"D", x[&Row::Domain]}, {"N", x[&Row::Main][&Owner::Name]}}); }),
      CASE("(@p0 = $.Domain)", [](X x) { return "q" == x[&Row::Domain]; }, {"p0", "q"}),
      CASE("@p0", [](X) { return Const(Owner{"o"})[&Owner::Name]; }, {"p0", "o"}),
  };
  for (const SelectorCase& c : cases) {
    // Adds the expected text to a failure message, which tells the rows of the loop apart.
    SCOPED_TRACE(c.text);
    MemberAccessTranslator::Translation result = c.translate(*this);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(BsonValue(result.parameters), BsonValue(c.parameters));
  }
}

TEST_F(MemberAccessTranslatorTest, ResolvedPredicatesSelectTheRightDocuments) {
  // Written with stored names and values rather than mapped from a Row: the key is _id and the
  // status is the number 20. Domain has a capital A, so the comparison with "a.com" holds only
  // after ToLower.
  BsonDocument row{{"_id", 1}, {"Domain", "A.com"}, {"LabelIds", BsonArray{"INBOX", "CAT"}},
                   {"Status", 20}, {"IsFolder", true}, {"IsTrashed", false}};
  // Returns the value of the predicate, true or false, after the mapper has resolved the selector
  // to an expression and run it on the row.
  auto yes = [&](auto body) {
    return mapper.GetExpression(MakeSelector<Row>(body))->ExecuteScalar(row);
  };
  EXPECT_EQ(yes([](X x) { return x[&Row::Domain].ToLower() == "a.com"; }), BsonValue(true));
  // The one predicate that must be false, which guards against an expression that yields true
  // whatever the row holds.
  EXPECT_EQ(yes([](X x) { return x[&Row::Domain] == "b.com"; }), BsonValue(false));
  EXPECT_EQ(yes([](X x) { return x[&Row::LabelIds].Contains("CAT"); }), BsonValue(true));
  EXPECT_EQ(yes([](X x) {
              // One match is enough: INBOX starts with IN, CAT does not.
              return x[&Row::LabelIds].Any([](Expr<std::string> l) { return l.StartsWith("IN"); });
            }),
            BsonValue(true));
  EXPECT_EQ(yes([](X x) { return x[&Row::Status] == RestoreStatus::Failed; }), BsonValue(true));
  EXPECT_EQ(yes([](X x) { return x[&Row::IsFolder] && !x[&Row::IsTrashed]; }), BsonValue(true));
}

// E comes first so that callers name the error type and the compiler deduces F. An exception of an
// unrelated type passes the catch and fails the test, and the message must match in full.
template <class E, class F>
void ExpectRefused(MemberAccessTranslatorTest& t, F body, const std::string& message) {
  try {
    t.Translate(body);
    // FAIL returns from the function it stands in, so this helper has to return void.
    FAIL() << "no error";
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST_F(MemberAccessTranslatorTest, RefusalsNameTheirCause) {
  // A member pointer carries no name, so the message can only say <unregistered>; the next case
  // asks by name and gets Nope back. The type name is part of the text, so renaming Row or moving
  // it to another namespace changes what is expected.
  ExpectRefused<NotSupportedException>(
      *this, [](X x) { return x[&Row::Unregistered]; },
      "Member <unregistered> not found on BsonMapper for type docdb::(anonymous namespace)::Row.");
  ExpectRefused<NotSupportedException>(
      *this, [](X x) { return x.Field<int32_t>("Nope"); },
      "Member Nope not found on BsonMapper for type docdb::(anonymous namespace)::Row.");
  ExpectRefused<NotSupportedException>(
      *this, [](X x) { return x[&Row::Count] % 2; }, "Operator not supported Modulo");
  ExpectRefused<ZoltException>(
      *this,
      [](X x) {
        // The left side must be the item itself. Here it is the item's length, while l == "A" in
        // the table is accepted.
        return x[&Row::LabelIds].Any([](Expr<std::string> l) { return l.Length() > 2; });
      },
      "Any/All requires simple parameter on left side. Eg: `x => x.Phones.Select(p => "
      "p.Number).Any(n => n > 5)`");
  // The same selector translates in the table above; only this switch makes it fail.
  mapper.EnumsAsIntegers = false;
  ExpectRefused<InvalidOperationException>(
      *this, [](X x) { return x[&Row::Status] == RestoreStatus::Failed; },
      "Enum type docdb::(anonymous namespace)::RestoreStatus has no explicit DovuRO member "
      "mapping.");
}

TEST_F(MemberAccessTranslatorTest, NonSelectorIsRefused) {
  // Const(1) is a bare value with no lambda around it, so the translator has no record parameter
  // to start from.
  EXPECT_THROW(MemberAccessTranslator(mapper, Const(1).Node()), NotSupportedException);
}

}  // namespace
}  // namespace docdb
