// The vCard 2.1 text of a card: the fixed lines, the property forms, and cards whose values hold
// the characters that end a value, a line or a card, read back by an independent vCard reader.
#include "catalogue/v_card_serializer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/corpus.h"

namespace catalogue {
namespace {

// The text with its REV line, which must be there, replaced by "REV".
std::string WithoutRevision(const std::string& text) {
  // The stamp is matched by shape, eight digits, T, six digits and Z, because its value is not
  // known in advance. Being static, the expression is built once for all calls.
  static const std::regex kRevision("\nREV:[0-9]{8}T[0-9]{6}Z\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, kRevision)) << text;
  // The pattern takes in the line breaks on both sides, so the replacement puts them back and the
  // neighbouring lines stay separate. Without a match the text is returned as it was, with the
  // failure already recorded above.
  return std::regex_replace(text, kRevision, "\nREV\n");
}

// N has five parts, so an empty name still writes its four semicolons. The text stops at END:VCARD
// with no line break after it.
TEST(VCardSerializerTest, EmptyCardWritesTheFixedLines) {
  vCard card;
  EXPECT_EQ(WithoutRevision(Serializer::Serialize(&card)),
            "BEGIN:VCARD\nVERSION:2.1\nREV\nN:;;;;\nKIND:Individual\nGENDER:None\nEND:VCARD");
  // Both opening lines are 12 characters long with their line breaks, which makes 24.
  EXPECT_EQ(card.ToString().substr(0, 24), "BEGIN:VCARD\nVERSION:2.1\n");
  EXPECT_EQ(Serializer::Serialize(nullptr), "");
}

// One card with a single kind of property set: `fill` changes a new card, and the whole text is
// then compared, so a stray extra line fails the case too.
struct LineCase {
  const char* title;
  std::function<void(vCard&)> fill;
  std::string expected_body;  // the lines between GENDER and END:VCARD, or after N when marked
};

// A type of None writes the bare property name, other types add one parameter after a semicolon.
// Dates are padded to fixed widths, so year 987, month 3, day 4 becomes 0987-03-04.
TEST(VCardSerializerTest, PropertyLines) {
  const std::vector<LineCase> cases = {
      {"blank formatted name writes no FN", [](vCard& c) { c.FormattedName = "   "; }, ""},
      {"main number",
       [](vCard& c) {
         // The parameter is not simply the enumerator's name in capitals: MainNumber gains a
         // hyphen.
         c.PhoneNumbers.push_back({"1", PhoneNumberType::MainNumber});
       },
       "TEL;MAIN-NUMBER:1\n"},
      {"phone types",
       [](vCard& c) {
         // Several numbers give one TEL line each, in the order in which they were added.
         for (auto type : {PhoneNumberType::None, PhoneNumberType::Cell, PhoneNumberType::Fax,
                           PhoneNumberType::ISDN, PhoneNumberType::TextPhone})
           c.PhoneNumbers.push_back({"5", type});
       },
       "TEL:5\nTEL;CELL:5\nTEL;FAX:5\nTEL;ISDN:5\nTEL;TEXTPHONE:5\n"},
      {"e-mail types",
       [](vCard& c) {
         c.EmailAddresses.push_back({"a@x", EmailType::None});
         c.EmailAddresses.push_back({"b@x", EmailType::IBMMail});
       },
       "EMAIL:a@x\nEMAIL;IBMMAIL:b@x\n"},
      {"address types",
       [](vCard& c) {
         c.Addresses.push_back({"here", AddressType::None});
         c.Addresses.push_back({"there", AddressType::Postal});
       },
       "ADR:here\nADR;POSTAL:there\n"},
      {"photos",
       [](vCard& c) {
         c.Photos.push_back({"http://p/1", PhotoEncoding::GIF});
       },
       "PHOTO;GIF:http://p/1\n"},
      {"birthday", [](vCard& c) { c.BirthDay = std::chrono::year(987) / 3 / 4; },
       "BDAY:0987-03-04\n"},
  };
  for (const LineCase& test : cases) {
    SCOPED_TRACE(test.title);
    vCard card;
    test.fill(card);
    // The body goes after GENDER. For the blank name it is empty, and since all of the text is
    // compared, an FN line before KIND would fail as well.
    EXPECT_EQ(WithoutRevision(card.ToString()),
              "BEGIN:VCARD\nVERSION:2.1\nREV\nN:;;;;\nKIND:Individual\nGENDER:None\n" +
                  test.expected_body + "END:VCARD");
  }
}

TEST(VCardSerializerTest, TextPropertiesInOrderBeforeKind) {
  vCard card;
  card.FamilyName = "Doe";
  card.GivenName = "Jo";
  card.MiddleName = "Q";
  card.Prefix = "Dr";
  card.Suffix = "Jr";
  card.FormattedName = "Jo Doe";
  card.Organization = "Org";
  card.Title = "Boss";
  card.Url = "http://x";
  card.NickName = "JD";
  // The comma separates two languages here and is written as it stands, unlike a comma within a
  // name.
  card.Language = "en,fr";
  card.Note = "hi";
  card.Kind = ContactType::Application;
  card.Gender = GenderType::Female;
  EXPECT_EQ(WithoutRevision(card.ToString()),
            "BEGIN:VCARD\nVERSION:2.1\nREV\nN:Doe;Jo;Q;Dr;Jr\nFN:Jo Doe\nORG:Org\nTITLE:Boss\n"
            "URL:http://x\nNICKNAME:JD\nLANG:en,fr\nNOTE:hi\nKIND:Application\nGENDER:Female\n"
            "END:VCARD");
}

// Two ways of protecting a value. Without a line break, separators get a backslash and other bytes
// stay raw, as in NICKNAME. With one, the value becomes quoted-printable: CR LF turns into =0D=0A,
// = into =3D, each non-ASCII byte into its hex form and a trailing blank into =20. Semicolons in
// LANG are escaped but its commas are kept.
TEST(VCardSerializerTest, SeparatorsAreEscapedAndLineBreaksQuotedPrintable) {
  const struct {
    std::function<void(vCard&)> fill;
    const char* line;
  } cases[] = {
      {[](vCard& c) { c.FormattedName = "Smith, John"; }, "FN:Smith\\, John\n"},
      {[](vCard& c) { c.FamilyName = "a;b\\c"; }, "N:a\\;b\\\\c;;;;\n"},
      {[](vCard& c) { c.Language = "en;x,fr"; }, "LANG:en\\;x,fr\n"},
      {[](vCard& c) { c.Note = "one\r\ntwo = \xC3\xA9 "; },
       "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:one=0D=0Atwo =3D =C3=A9=20\n"},
      {[](vCard& c) {
         // The type parameter comes before the encoding parameters.
         c.Addresses.push_back({"1 Main St\r\nTown", AddressType::Home});
       },
       "ADR;HOME;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:1 Main St=0D=0ATown\n"},
      {[](vCard& c) { c.Note = "x\nEND:VCARD"; },
       "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:x=0AEND:VCARD\n"},
      {[](vCard& c) { c.NickName = "caf\xC3\xA9"; }, "NICKNAME:caf\xC3\xA9\n"},
  };
  for (const auto& test : cases) {
    vCard card;
    test.fill(card);
    const std::string text = card.ToString();
    // Each expected line ends in a line break, so the search also proves that nothing follows the
    // value on its line.
    EXPECT_NE(text.find(test.line), std::string::npos) << test.line << "\n" << text;
  }
}

// The cards written to a file and read back by the Python vCard reader, as JSON per card.
std::vector<nlohmann::json> ReadBack(const std::vector<vCard>& cards) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("vcard_read_back_" + std::to_string(::getpid()) + ".vcf");
  {
    // The inner block closes the stream, and so flushes it, before the reader starts. Each card
    // gets a line break because its text ends without one.
    std::ofstream out(path, std::ios::binary);
    for (const vCard& card : cards)
      out << card.ToString() << "\n";
  }
  const std::string command = "/usr/bin/python3 " +
                              test_support::SourcePath("tests/catalogue/read_vcards.py").string() +
                              " " + path.string();
  std::vector<nlohmann::json> read;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  // ASSERT macros need a function returning void, so the early exit is written out by hand.
  if (pipe == nullptr)
    return read;
  std::string output;
  char buffer[4096];
  // The pipe is drained to its end before pclose; a child with a lot of output would otherwise
  // block on a full pipe while this process waits for it.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // pclose waits for the reader to end and returns its status, so the file can be removed on the
  // next line.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  std::filesystem::remove(path);
  std::size_t start = 0;
  // The reader prints one JSON value per line; text after the last line break is not parsed.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    read.push_back(nlohmann::json::parse(output.substr(start, end - start)));
  return read;
}

// The first property of that name.
nlohmann::json Field(const nlohmann::json& card, const std::string& name) {
  for (const auto& field : card) {
    if (field["name"] == name)
      return field;
  }
  // The failure is recorded without ending the test, and the caller gets a null value that will
  // not equal the expected one.
  ADD_FAILURE() << "no " << name << " in " << card.dump();
  return {};
}

// Each value goes into every text property set here, as each is written by its own line and could
// miss the escaping. The value "=3D not encoded" checks that a plain value resembling
// quoted-printable is not decoded.
TEST(VCardReadBackTest, AwkwardValuesSurviveARealReader) {
  const std::vector<std::string> values = {
      "Smith, John",      "semi;colon",      "back\\slash\\",
      "cr\rlf\nboth\r\n", "x\nEND:VCARD\ny", "caf\xC3\xA9 \xE6\x97\xA5",
      "=3D not encoded",  "trailing blank ",
  };
  std::vector<vCard> cards;
  for (const std::string& value : values) {
    vCard card;
    card.FamilyName = value;
    card.GivenName = value;
    card.FormattedName = value;
    card.Note = value;
    card.Organization = value;
    card.NickName = value;
    card.Url = value;
    card.EmailAddresses.push_back({value, EmailType::Work});
    card.PhoneNumbers.push_back({value, PhoneNumberType::Cell});
    // The fixed line breaks force quoted-printable for this property whatever the value, so the
    // values that use backslashes elsewhere are tested in that form too.
    card.Addresses.push_back(
        {"1 Main St, Apt 2\r\n" + value + "\r\nTown; Land", AddressType::Home});
    cards.push_back(card);
  }
  const std::vector<nlohmann::json> read = ReadBack(cards);
  // An unescaped END:VCARD inside a value would end its card early and could upset the count, and
  // the loop below indexes both lists together.
  ASSERT_EQ(read.size(), cards.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    const nlohmann::json& card = read[i];
    // A semicolon left unescaped would split the value and shift the later name parts.
    EXPECT_EQ(Field(card, "N")["value"], nlohmann::json({values[i], values[i], "", "", ""}));
    for (const char* name : {"FN", "NOTE", "NICKNAME", "URL", "EMAIL", "TEL"})
      EXPECT_EQ(Field(card, name)["value"], values[i]) << name;
    EXPECT_EQ(Field(card, "ADR")["value"][0], cards[i].Addresses[0].Location.value());
    EXPECT_EQ(Field(card, "ORG")["value"], nlohmann::json::array({values[i]}));  // a list
    EXPECT_EQ(Field(card, "TEL")["params"][0], "CELL");
    // KIND is written after NOTE, so finding it shows that the card went on past a note containing
    // END:VCARD.
    EXPECT_EQ(Field(card, "KIND")["value"], "Individual");
  }
}

}  // namespace
}  // namespace catalogue
