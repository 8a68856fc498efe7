// The object mapper: every value kind and member shape through a registration and back, the text
// rules, and the refusals (a stored value of the wrong kind is never replaced by a default).
#include "docdb/client/bson_mapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "mapper_records.h"

namespace docdb {
namespace {

using namespace mapper_test;

// Each test gets a mapper of its own, so the switches and extra registrations some tests make
// cannot reach another. The member is constructed before the constructor's body runs, which lets
// RegisterAll fill it there.
class BsonMapperTest : public ::testing::Test {
 protected:
  BsonMapperTest() { RegisterAll(mapper); }
  BsonMapper mapper;
};

// Pairs a change to one member with the value expected under its stored field name.
struct KindCase {
  const char* field;
  std::function<void(Sample&)> set;
  BsonValue stored;
};

// Each case goes from record to document and back, checking the stored form in between, so two
// errors that cancel each other out would still be seen.
TEST_F(BsonMapperTest, EveryKindRoundTrips) {
  DateTime when(2024, 3, 5, 6, 7, 8, 9, DateTimeKind::Utc);
  Guid token = Guid::Parse("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
  ObjectId ref = ObjectId::FromHex("0102030405060708090a0b0c");
  // Small integers widen to Int32. An unsigned 32-bit value takes Int64, as 4000000000 exceeds the
  // Int32 maximum, and the largest unsigned 64-bit value keeps its bits and so appears as -1. A
  // float becomes a double, a character becomes UTF-8 text, and a pattern without options is plain
  // text. Stamp is 08:07 at +120 minutes, which is 06:07 UTC and thus equals `when`.
  const KindCase cases[] = {
      {"_id", [](Sample& s) { s.UID = 7; }, 7},
      {"Name", [](Sample& s) { s.Name = "alice"; }, "alice"},
      {"Comment", [](Sample& s) { s.Comment = "note"; }, "note"},
      {"Size", [](Sample& s) { s.Size = 1LL << 40; }, int64_t{1} << 40},
      {"Ratio", [](Sample& s) { s.Ratio = 2.5; }, 2.5},
      {"Amount", [](Sample& s) { s.Amount = Decimal::Parse("12.345"); }, Decimal::Parse("12.345")},
      {"Active", [](Sample& s) { s.Active = true; }, true},
      {"CreatedAt", [&](Sample& s) { s.CreatedAt = when; }, when},
      {"Token", [&](Sample& s) { s.Token = token; }, token},
      {"Ref", [&](Sample& s) { s.Ref = ref; }, ref},
      {"Blob", [](Sample& s) { s.Blob = {1, 2, 3}; }, BsonValue::Bytes{1, 2, 3}},
      {"Small", [](Sample& s) { s.Small = -12; }, -12},
      {"USmall", [](Sample& s) { s.USmall = 65535; }, 65535},
      {"UInt", [](Sample& s) { s.UInt = 4000000000u; }, int64_t{4000000000}},
      {"ULong", [](Sample& s) { s.ULong = std::numeric_limits<uint64_t>::max(); }, int64_t{-1}},
      {"Single", [](Sample& s) { s.Single = 1.5f; }, 1.5},
      {"Letter", [](Sample& s) { s.Letter = u'\u00e9'; }, "\xc3\xa9"},
      {"Byte", [](Sample& s) { s.Byte = 200; }, 200},
      {"SByte", [](Sample& s) { s.SByte = -100; }, -100},
      {"Role", [](Sample& s) { s.Role = UserRole::DomainOperator; }, 80},
      {"State", [](Sample& s) { s.State = Status::Failed; }, 20},
      {"Tags", [](Sample& s) { s.Tags = {"a", "b"}; }, BsonArray{"a", "b"}},
      {"Labels", [](Sample& s) { s.Labels = std::vector<std::string>{"x"}; }, BsonArray{"x"}},
      {"Owners", [](Sample& s) { s.Owners = {{"bo", 3}}; },
       BsonArray{BsonDocument{{"Name", "bo"}, {"Age", 3}}}},
      {"Counts", [](Sample& s) { s.Counts = {{"k", 4}}; }, BsonDocument{{"k", 4}}},
      {"Main", [](Sample& s) { s.Main = {"me", 40}; }, BsonDocument{{"Name", "me"}, {"Age", 40}}},
      {"Deputy", [](Sample& s) { s.Deputy = Owner{"dep", 1}; },
       BsonDocument{{"Name", "dep"}, {"Age", 1}}},
      {"Finished", [&](Sample& s) { s.Finished = when; }, when},
      {"Retries", [](Sample& s) { s.Retries = 0; }, 0},
      {"Stamp",
       [&](Sample& s) { s.Stamp = {DateTime(2024, 3, 5, 8, 7, 8, 9), 120}; },
       when},
      {"Span", [](Sample& s) { s.Span = TimeSpan{15000000}; }, int64_t{15000000}},
      {"Link", [](Sample& s) { s.Link = Uri("HTTPS://Example.COM"); }, "https://example.com/"},
      {"Pattern", [](Sample& s) { s.Pattern = {"^a+$", 0}; }, "^a+$"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.field);
    Sample record;
    c.set(record);
    BsonDocument document = mapper.ToDocument(record);
    ASSERT_TRUE(document.ContainsKey(c.field));
    // Kind and value are checked separately: a number stored as another numeric kind has to fail
    // here, because reading it back would be refused.
    EXPECT_EQ(document[c.field].Type(), c.stored.Type());
    EXPECT_EQ(document[c.field], c.stored);
    Sample back = mapper.Deserialize<Sample>(document);
    // Storing normalizes an absolute address: scheme and host are lowered and a slash is added.
    // The original is put back after the check so that the comparison of whole records below can
    // cover the other members.
    if (std::string(c.field) == "Link") {
      EXPECT_EQ(back.Link.OriginalString(), "https://example.com/");
      back.Link = record.Link;
    }
    // The instant is kept but the offset becomes 0, so this member is also checked by hand and
    // then restored.
    if (std::string(c.field) == "Stamp") {
      EXPECT_EQ(back.Stamp.offset_minutes, 0);
      EXPECT_EQ(back.Stamp.clock.Ticks(), when.Ticks());
      back.Stamp = record.Stamp;
    }
    // Comparing whole records shows as well that the members this case did not set came back with
    // their default values.
    EXPECT_TRUE(back == record);
  }
}

TEST_F(BsonMapperTest, FieldsFollowRegistrationOrderAndNullsAreLeftOut) {
  Sample record;
  BsonDocument document = mapper.ToDocument(record);
  std::vector<std::string> keys = document.Keys();
  // Guards the three index accesses that follow.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "_id");
  EXPECT_EQ(keys[1], "Name");  // an empty text is not a null member: it is stored as null
  EXPECT_TRUE(document["Name"].IsNull());
  // Comment is absent in a new record and leaves no entry, so Size takes the third place.
  EXPECT_EQ(keys[2], "Size");
  EXPECT_FALSE(document.ContainsKey("Comment"));
  EXPECT_FALSE(document.ContainsKey("Labels"));
  EXPECT_FALSE(document.ContainsKey("Deputy"));
  EXPECT_FALSE(document.ContainsKey("Finished"));
  EXPECT_TRUE(document.ContainsKey("Tags"));  // an empty list is an empty array
  EXPECT_EQ(document["Tags"], BsonArray{});
}

// Trimming comes first and the test for emptiness second: three blanks shrink to nothing and are
// then stored as null. The decision to leave out a member is made on the original value, which is
// why the field is still there.
TEST_F(BsonMapperTest, TextsAreTrimmedAndBlankTextsBecomeNull) {
  Sample record;
  record.Name = "  abc  ";
  record.Comment = "   ";
  BsonDocument document = mapper.ToDocument(record);
  EXPECT_EQ(document["Name"], BsonValue("abc"));
  ASSERT_TRUE(document.ContainsKey("Comment"));  // not null before trimming
  EXPECT_TRUE(document["Comment"].IsNull());
  Sample back = mapper.Deserialize<Sample>(document);
  EXPECT_FALSE(back.Comment.has_value());

  // The switches are consulted at each conversion, so changing them on a mapper already in use
  // affects the next document. With both off, blanks are stored untouched.
  mapper.TrimStrings = false;
  mapper.EmptyStringAsNull = false;
  document = mapper.ToDocument(record);
  EXPECT_EQ(document["Name"], BsonValue("  abc  "));
  EXPECT_EQ(document["Comment"], BsonValue("   "));
}

// The same three members are left out under the default setting. Writing them lets a reader tell a
// null member from a field that was not stored.
TEST_F(BsonMapperTest, WriteNullsStoresEveryNullMember) {
  mapper.WriteNulls = true;
  BsonDocument document = mapper.ToDocument(Sample{});
  EXPECT_TRUE(document.ContainsKey("Comment"));
  EXPECT_TRUE(document["Labels"].IsNull());
  EXPECT_TRUE(document["Deputy"].IsNull());
}

// The id is exempt from the rule that leaves out null members: WriteNulls is not set here, and the
// field is written all the same.
TEST_F(BsonMapperTest, NullIdIsStillWritten) {
  struct Text {
    std::optional<std::string> Key;
  };
  // The member's own name, Key, does not reach the document; Id stores it as `_id`.
  mapper.RegisterEntity<Text>([] { return Text{}; }, [](EntityMappingBuilder<Text>& b) {
    b.Id("Key", &Text::Key);
  });
  BsonDocument document = mapper.ToDocument(Text{});
  ASSERT_TRUE(document.ContainsKey("_id"));
  EXPECT_TRUE(document["_id"].IsNull());
}

// Usage is registered with a factory that sets Comment, so the text can be traced to the factory
// and not to the struct's own defaults.
TEST_F(BsonMapperTest, MissingFieldsKeepFactoryValuesAndWriteOnlyMembersAreNotRead) {
  struct Usage {
    std::string Comment;
    int64_t Used = 0;
  };
  mapper.RegisterEntity<Usage>(
      [] {
        Usage usage;
        usage.Comment = "User";
        return usage;
      },
      [](EntityMappingBuilder<Usage>& b) {
        // WriteOnly takes just a getter. There is nothing to assign to on reading, so a stored
        // Total is passed over like an unknown field.
        b.Member("Comment", &Usage::Comment)
            .Member("Used", &Usage::Used)
            .WriteOnly<int64_t>("Total", [](const Usage& u) { return u.Used * 2; });
      });
  Usage usage;
  usage.Used = 4;
  // The getter doubles Used: 4 gives 8.
  EXPECT_EQ(mapper.ToDocument(usage)["Total"], BsonValue(int64_t{8}));
  // Used is taken from the document, Comment is missing and keeps the factory's text, while Total
  // and Other change nothing.
  Usage back = mapper.Deserialize<Usage>(
      BsonDocument{{"Used", int64_t{3}}, {"Total", int64_t{100}}, {"Other", 1}});
  EXPECT_EQ(back.Comment, "User");
  EXPECT_EQ(back.Used, 3);
}

// A document with one unsuitable field; the name appears in the trace when the case fails.
struct Mismatch {
  const char* name;
  BsonDocument document;
};

// The strict rule covers Int32, Int64, double, bool, text and dates: an Int32 of 5 is refused for
// a 64-bit member although it would fit. Null is refused for plain lists and nested records, while
// the optional Labels accepts it in a later test.
TEST_F(BsonMapperTest, StoredValueOfAnotherKindIsRefused) {
  const Mismatch cases[] = {
      {"int32 for int64", BsonDocument{{"Size", 5}}},
      {"int64 for int32 id", BsonDocument{{"_id", int64_t{5}}}},
      {"int32 for double", BsonDocument{{"Ratio", 1}}},
      {"text for bool", BsonDocument{{"Active", "true"}}},
      {"number for text", BsonDocument{{"Name", 1}}},
      {"text for date", BsonDocument{{"CreatedAt", "2024-01-01"}}},
      {"null for int32", BsonDocument{{"_id", BsonValue::Null}}},
      {"null for bool", BsonDocument{{"Active", BsonValue::Null}}},
      {"null for date", BsonDocument{{"CreatedAt", BsonValue::Null}}},
      {"null for a plain list", BsonDocument{{"Tags", BsonValue::Null}}},
      {"null for a nested record", BsonDocument{{"Main", BsonValue::Null}}},
      {"number for a nested record", BsonDocument{{"Main", 3}}},
      {"document for a list", BsonDocument{{"Tags", BsonDocument{}}}},
      {"number for an enumeration", BsonDocument{{"Role", BsonDocument{}}}},
      {"number for a map", BsonDocument{{"Counts", 1}}},
      {"text for a Uri", BsonDocument{{"Link", 1}}},
  };
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(mapper.Deserialize<Sample>(c.document), InvalidCastException);
  }
}

// Narrow and unsigned kinds have no stored kind of their own, so these are converted instead of
// matched. An Int64 of 300 and the text "12" both load into Small, whereas 70000 is out of its
// range and -1 out of Byte's. Text that is not a number raises FormatException, not
// OverflowException.
TEST_F(BsonMapperTest, BasicKindsConvertWithRangeChecks) {
  EXPECT_EQ(mapper.Deserialize<Sample>(BsonDocument{{"Small", int64_t{300}}}).Small, 300);
  EXPECT_EQ(mapper.Deserialize<Sample>(BsonDocument{{"Small", "12"}}).Small, 12);
  EXPECT_THROW(mapper.Deserialize<Sample>(BsonDocument{{"Small", 70000}}), OverflowException);
  EXPECT_THROW(mapper.Deserialize<Sample>(BsonDocument{{"Byte", -1}}), OverflowException);
  EXPECT_THROW(mapper.Deserialize<Sample>(BsonDocument{{"Small", "x"}}), FormatException);
  // No range check here: the 64 bits are taken as they are, which mirrors the writing side and
  // lets values above the Int64 maximum survive.
  EXPECT_EQ(mapper.Deserialize<Sample>(BsonDocument{{"ULong", int64_t{-1}}}).ULong,
            std::numeric_limits<uint64_t>::max());
}

// Enumerations are more lenient than plain numbers: null gives the enumerator for 0, here Pending.
TEST_F(BsonMapperTest, NullEnumerationReadsAsTheValueOfZero) {
  Sample back = mapper.Deserialize<Sample>(BsonDocument{{"State", BsonValue::Null}});
  EXPECT_EQ(back.State, Status::Pending);
  // Text holding the number is converted as well, so "20" becomes Failed.
  back = mapper.Deserialize<Sample>(BsonDocument{{"State", "20"}});
  EXPECT_EQ(back.State, Status::Failed);
}

TEST_F(BsonMapperTest, FieldNamesMatchIgnoringCaseWhenReading) {
  Sample back = mapper.Deserialize<Sample>(BsonDocument{{"nAME", "bob"}, {"extra", 1}});
  EXPECT_EQ(back.Name, "bob");
}

// Null has two readings depending on the member: a plain text cannot be absent and becomes empty,
// an optional list becomes absent.
TEST_F(BsonMapperTest, NullablesAndTheNullText) {
  Sample back = mapper.Deserialize<Sample>(
      BsonDocument{{"Name", BsonValue::Null}, {"Labels", BsonValue::Null}});
  EXPECT_EQ(back.Name, "");
  EXPECT_FALSE(back.Labels.has_value());
}

// Options do not fit into plain text, so the pattern becomes a document with its text under `p`
// and its options under `o`, where ignoring case is 1.
TEST_F(BsonMapperTest, RegexWithOptionsIsADocument) {
  Sample record;
  record.Pattern = {"ab", RegexValue::kIgnoreCase};
  BsonDocument document = mapper.ToDocument(record);
  EXPECT_EQ(document["Pattern"], (BsonDocument{{"p", "ab"}, {"o", 1}}));
  EXPECT_EQ(mapper.Deserialize<Sample>(document).Pattern, record.Pattern);
  // A missing `o` reads as no options.
  EXPECT_EQ(mapper.Deserialize<Sample>(BsonDocument{{"Pattern", BsonDocument{{"p", "c"}}}})
                .Pattern,
            (RegexValue{"c", 0}));
}

// A relative address has no scheme or host to normalize, so the record read back equals the
// original without the special handling that an absolute one needs.
TEST_F(BsonMapperTest, RelativeUriKeepsItsText) {
  Sample record;
  record.Link = Uri("a/b?c");
  BsonDocument document = mapper.ToDocument(record);
  EXPECT_EQ(document["Link"], BsonValue("a/b?c"));
  EXPECT_EQ(mapper.Deserialize<Sample>(document).Link, record.Link);
}

// Sample was registered before this rule was added, yet its Span member uses it: the rule for a
// type is looked up at conversion time, not fixed when the record is registered.
TEST_F(BsonMapperTest, RegisteredTypeReplacesTheValueRule) {
  mapper.RegisterType<TimeSpan>([](const TimeSpan& s) { return BsonValue(s.ticks / 10); },
                                [](const BsonValue& v) { return TimeSpan{v.AsInt64() * 10}; });
  Sample record;
  // The custom pair divides by 10 and multiplies again, so 100 is stored as 10 and returns as 100.
  // A value that is not a multiple of 10 would lose its remainder.
  record.Span = TimeSpan{100};
  BsonDocument document = mapper.ToDocument(record);
  EXPECT_EQ(document["Span"], BsonValue(int64_t{10}));
  EXPECT_EQ(mapper.Deserialize<Sample>(document).Span, record.Span);
}

TEST_F(BsonMapperTest, EnumerationsAndCollectionsNeedTheirMembers) {
  // The inner handler checks the message and the rethrow passes the exception on to EXPECT_THROW,
  // which checks its type. If nothing were thrown, the outer macro would report it.
  EXPECT_THROW(
      {
        try {
          mapper.Serialize(UserRole::DomainAdmin);
        } catch (const InvalidOperationException& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Enum type docdb::mapper_test::UserRole has no explicit DovuRO member "
                    "mapping.");
          throw;
        }
      },
      InvalidOperationException);
  // A list or an enumeration is accepted as a registered member of a record, but not as the value
  // passed to the mapper itself, in either direction.
  EXPECT_THROW(mapper.Serialize(std::vector<int32_t>{1}), InvalidOperationException);
  EXPECT_THROW(mapper.Deserialize<UserRole>(1), InvalidOperationException);
  // An array given to a number fails as a wrong kind, while the same array given to a registered
  // record is an invalid operation; callers catching one type would miss the other.
  EXPECT_THROW(mapper.Deserialize<int32_t>(BsonArray{}), InvalidCastException);
  EXPECT_THROW(mapper.Deserialize<Owner>(BsonArray{}), InvalidOperationException);
}

// The message is searched for its ending, since the full name of a type declared inside a function
// also carries its enclosing scope.
TEST_F(BsonMapperTest, UnregisteredTypeIsNamed) {
  struct Stranger {
    int32_t A = 0;
  };
  try {
    mapper.ToDocument(Stranger{});
    // Reached when no exception came; FAIL ends the test so that the missing throw is not
    // overlooked.
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_NE(std::string(e.what()).find("Stranger has no explicit DovuRO mapping. Register it "
                                         "before opening a collection."),
              std::string::npos);
  }
}

// The field name is matched ignoring case, so `_TYPE` is refused too. With a number in it the
// field is merely an unknown one and is skipped.
TEST_F(BsonMapperTest, TypeMetadataIsRefusedOnlyAsText) {
  EXPECT_THROW(mapper.Deserialize<Owner>(BsonDocument{{"_TYPE", "X"}}), NotSupportedException);
  Owner owner = mapper.Deserialize<Owner>(BsonDocument{{"_type", 3}, {"Name", "n"}});
  EXPECT_EQ(owner.Name, "n");
}

// The member is declared as a pointer to Base, and the mapper compares that type with the one the
// object has at run time. The message names both.
TEST_F(BsonMapperTest, DerivedRecordIsRefused) {
  Holder holder;
  holder.Item = std::make_shared<Derived>();
  try {
    mapper.ToDocument(holder);
    FAIL();
  } catch (const NotSupportedException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Polymorphic DovuRO serialization is not supported by the explicit mapper: declared "
              "docdb::mapper_test::Base, runtime docdb::mapper_test::Derived.");
  }
  // The same member holding an exact Base is written, so what counts is the object's type and not
  // the use of a pointer.
  holder.Item = std::make_shared<Base>();
  EXPECT_NO_THROW(mapper.ToDocument(holder));
}

// Builds a linked chain of that many records. The loop starts at 1 because the top record already
// counts as a level, so Chain(3) adds two more. The plain pointer `at` just walks along; each
// record is owned by the one before it.
std::shared_ptr<Level> Chain(int levels) {
  auto top = std::make_shared<Level>();
  Level* at = top.get();
  for (int i = 1; i < levels; ++i) {
    at->Next = std::make_shared<Level>();
    at = at->Next.get();
  }
  return top;
}

// Pins the limit from both sides: 19 levels can be written and 20 cannot.
TEST_F(BsonMapperTest, NestingLimitCountsRecordLevels) {
  EXPECT_NO_THROW(mapper.ToDocument(*Chain(19)));
  try {
    mapper.ToDocument(*Chain(20));
    FAIL();
  } catch (const ZoltException& e) {
    // ZoltException is checked by its code, so a failure for some other reason does not pass as
    // the depth limit.
    EXPECT_EQ(e.ErrorCode(), ZoltException::DOCUMENT_MAX_DEPTH);
  }
  // The deepest chain that can be written can also be read, so writing does not produce a document
  // that reading then refuses.
  BsonDocument document = mapper.ToDocument(*Chain(19));
  EXPECT_NO_THROW(mapper.Deserialize<Level>(document));
}

TEST_F(BsonMapperTest, CollectionItemsStartAgainAtDepthZero) {
  struct Deep {
    std::vector<Level> Items;
    // The member hides the function Chain inside this struct alone; the calls in the test still
    // reach the function.
    std::shared_ptr<Level> Chain;
  };
  mapper.RegisterEntity<Deep>([] { return Deep{}; }, [](EntityMappingBuilder<Deep>& b) {
    b.Collection("Items", &Deep::Items).Member("Chain", &Deep::Chain);
  });
  Deep deep;
  deep.Items.push_back(*Chain(19));  // at level 2 of its holder it would pass the limit
  EXPECT_NO_THROW(mapper.ToDocument(deep));
  deep.Chain = Chain(19);  // level 2 to 20: refused
  // The list passed on its own above, so the refusal is due to the chain held as a direct member.
  EXPECT_THROW(mapper.ToDocument(deep), ZoltException);
}

// A member-pointer member is reached at its own place in the record, also inside a base that is
// not the record's first and behind a virtual table.
struct Stamped {
  virtual ~Stamped() = default;
  int64_t Ticks = 0;
};
// As the second base of Entry, this part starts at an offset within the record, so its member
// pointers must be adjusted when they are applied to an Entry.
struct Named {
  uint8_t Flag = 0;
  std::string Name;
  Status State = Status::Pending;
  std::optional<std::vector<int32_t>> Scores;
  std::map<std::string, std::string> Notes;
};
struct Entry : Stamped, Named {
  int16_t UID = 0;
  UserRole Role = UserRole::SystemAdmin;
};

TEST_F(BsonMapperTest, MembersOfEveryBaseRoundTripInPlace) {
  // Members inherited from a base are given with their value type spelled out. The type of
  // &Entry::Ticks is a pointer to a member of Stamped, and it converts to one of Entry once the
  // template argument is fixed, but could not be deduced as such. UID and Role are declared in
  // Entry itself and need no argument.
  mapper.RegisterEntity<Entry>(
      [] { return Entry{}; },
      [](EntityMappingBuilder<Entry>& b) {
        b.Id("UID", &Entry::UID)
            .Member<int64_t>("Ticks", &Entry::Ticks)
            .Member<uint8_t>("Flag", &Entry::Flag)
            .Member<std::string>("Name", &Entry::Name)
            .Enum<Status>("State", &Entry::State)
            .Collection<std::optional<std::vector<int32_t>>>("Scores", &Entry::Scores)
            .Dictionary<std::map<std::string, std::string>>("Notes", &Entry::Notes)
            .Enum("Role", &Entry::Role);
      });
  // Values differ from the defaults and from each other, so a member read from or written to the
  // wrong place would show.
  Entry entry;
  entry.UID = -3;
  entry.Ticks = int64_t{1} << 40;
  entry.Flag = 250;
  entry.Name = "north";
  entry.State = Status::Failed;
  entry.Scores = std::vector<int32_t>{4, 5};
  entry.Notes = {{"a", "x"}};
  entry.Role = UserRole::DomainOperator;
  BsonDocument document = mapper.ToDocument(entry);
  // The whole document is compared, which covers each field's stored form at once: the 16-bit id
  // and the 8-bit flag appear as Int32, and both enumerations as numbers.
  EXPECT_EQ(document, (BsonDocument{{"_id", -3},
                                    {"Ticks", int64_t{1} << 40},
                                    {"Flag", 250},
                                    {"Name", "north"},
                                    {"State", 20},
                                    {"Scores", BsonArray{4, 5}},
                                    {"Notes", BsonDocument{{"a", "x"}}},
                                    {"Role", 80}}));
  Entry back = mapper.Deserialize<Entry>(document);
  EXPECT_EQ(back.UID, entry.UID);
  EXPECT_EQ(back.Ticks, entry.Ticks);
  EXPECT_EQ(back.Flag, entry.Flag);
  EXPECT_EQ(back.Name, entry.Name);
  EXPECT_EQ(back.State, entry.State);
  EXPECT_EQ(back.Scores, entry.Scores);
  EXPECT_EQ(back.Notes, entry.Notes);
  EXPECT_EQ(back.Role, entry.Role);

  // Scores held a list when it was written, so the null replaces a real value; an optional list in
  // a base then reads as absent, as it does in a simple record.
  document.Set("Scores", BsonValue::Null);
  EXPECT_EQ(mapper.Deserialize<Entry>(document).Scores, std::nullopt);
}

}  // namespace
}  // namespace docdb
