// The connection-string reader: the forms the catalogue and the tools write, the edge cases of
// the key=value grammar, and the builder that writes hostile values so they read back unchanged.
#include "docdb/client/connection_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "docdb/client/connection_string_builder.h"
#include "docdb/client/shared_engine.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "fuzz/connection_string_fuzz.h"

namespace docdb {
namespace {

// One row of the table below: `text` goes to the reader, the other fields are the options it must
// give. A `password` of nullopt means none was read, and "password=;" gives that too, so an empty
// password and a missing one come out alike. `initial_size` is in bytes.
struct ReadCase {
  const char* text;
  std::string filename;
  ConnectionType connection;
  std::optional<std::string> password;
  int64_t initial_size;
};

TEST(ConnectionStringTest, ReadsTheOptionsOfEachForm) {
  // Sizes need a whole number and a known key: "1MB" gives 1048576 and "8 kb" gives 8192, while
  // "1.5MB" and the key "initialsize" without its blank both give 0 with no error. Blanks inside
  // quotes are kept for the password but trimmed for the file name.
  const ReadCase cases[] = {
      {"data.db", "data.db", ConnectionType::Direct, std::nullopt, 0},
      {"Filename = 'my data.db' ; CONNECTION = Shared", "my data.db", ConnectionType::Shared,
       std::nullopt, 0},
      {"filename=x.db;password=;", "x.db", ConnectionType::Direct, std::nullopt, 0},
      {"filename=x.db;initial size=1MB", "x.db", ConnectionType::Direct, std::nullopt, 1048576},
      {"filename=x.db;initial size=1.5MB", "x.db", ConnectionType::Direct, std::nullopt, 0},
      {"filename=x.db; Initial Size = 8 kb ;", "x.db", ConnectionType::Direct, std::nullopt, 8192},
      {"filename=x.db;initialsize=1MB", "x.db", ConnectionType::Direct, std::nullopt, 0},
      {"filename=x.db;connection=1", "x.db", ConnectionType::Shared, std::nullopt, 0},
      {"filename=x.db;connection=direct", "x.db", ConnectionType::Direct, std::nullopt, 0},
      {"filename=a.db;filename=b.db", "b.db", ConnectionType::Direct, std::nullopt, 0},
      {"filename=a=b.db", "a=b.db", ConnectionType::Direct, std::nullopt, 0},
      // A bare text with "=" is read as pairs: no file name at all.
      {"a=b.db", "", ConnectionType::Direct, std::nullopt, 0},
      {"filename=  spaced.db  ;password=  p  ", "spaced.db", ConnectionType::Direct, "p", 0},
      {"filename=' quoted.db ';password=' p '", "quoted.db", ConnectionType::Direct, " p ", 0},
      {"filename='it\\'s.db';password=\"a;b=c\"", "it's.db", ConnectionType::Direct, "a;b=c", 0},
      // Without the backslash the quote ends the value and the rest is a further key.
      {"password='pa'ss=x;filename=f.db", "f.db", ConnectionType::Direct, "pa", 0},
      {"filename=\"say \\\"hi\\\"\"", "say \"hi\"", ConnectionType::Direct, std::nullopt, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectionString read(c.text);
    EXPECT_EQ(read.Filename, c.filename);
    EXPECT_EQ(read.Connection, c.connection);
    EXPECT_EQ(read.Password, c.password);
    EXPECT_EQ(read.InitialSize, c.initial_size);
    // No row sets these two, so a true or a present value here would mean that part of another
    // value was taken for an option.
    EXPECT_FALSE(read.ReadOnly);
    EXPECT_FALSE(read.Collation.has_value());
  }
}

// Keys and the words true and false are read in either case, as the mixed spellings here show.
TEST(ConnectionStringTest, ReadsSwitchesCollationAndKeepsUnknownKeys) {
  ConnectionString read(
      "filename=x.db;READONLY=True;upgrade=TRUE;auto-rebuild=false;collation=en-US/IgnoreCase;"
      "Color=blue");
  EXPECT_TRUE(read.ReadOnly);
  EXPECT_TRUE(read.Upgrade);
  EXPECT_FALSE(read.AutoRebuild);
  ASSERT_TRUE(read.Collation.has_value());
  EXPECT_EQ(read.Collation->ToString(), "en-US/IgnoreCase");
  // The key was written "Color", so asking for "COLOR" and then "color" shows that lookups ignore
  // case. The count is asserted first, so that a missing key ends the test before the lookup
  // below.
  ASSERT_EQ(read.Pairs().count("COLOR"), 1u);
  EXPECT_EQ(read.Pairs().at("color"), "blue");

  // The options must survive the step to engine settings, which name a file and carry no stream.
  EngineSettings settings = read.ToSettings();
  EXPECT_EQ(settings.Filename, "x.db");
  EXPECT_TRUE(settings.ReadOnly);
  EXPECT_TRUE(settings.Upgrade);
  EXPECT_FALSE(settings.DataStream);
}

TEST(ConnectionStringTest, RefusesWhatDoesNotRead) {
  // An empty text is an argument error, unlike the ZoltException for a value that does not
  // convert.
  EXPECT_THROW(ConnectionString(""), ArgumentNullException);
  // A value that does not convert names its key; the first option in reading order wins.
  const std::pair<const char*, const char*> wrong_types[] = {
      {"filename=x.db;readonly=1", "readonly"},
      {"filename=x.db;connection=both", "connection"},
      {"filename=x.db;upgrade=yes;readonly=no", "readonly"},
      {"filename=x.db;auto-rebuild=on", "auto-rebuild"},
  };
  // In the third row both values are wrong and "upgrade" comes first in the text, yet the error
  // names "readonly": the reader's own order of options decides, not the order of the pairs.
  for (const auto& [text, key] : wrong_types) {
    SCOPED_TRACE(text);
    try {
      ConnectionString read(text);
      // Reached only when the constructor did not throw. Unlike FAIL, this lets the remaining rows
      // run.
      ADD_FAILURE() << "read";
    } catch (const ZoltException& e) {
      EXPECT_EQ(e.ErrorCode(), 0);
      EXPECT_EQ(std::string(e.what()),
                "Invalid connection string value type for `" + std::string(key) + "`");
    }
  }
  // The text ends right after "=", or with blanks after its last ";".
  EXPECT_THROW(ConnectionString("filename=x.db;password="), IndexOutOfRangeException);
  // One blank after the last ";" is enough to throw, while the table above reads a text that ends
  // in ";" itself. Likewise "password=" at the end throws but "password=;" reads.
  EXPECT_THROW(ConnectionString("filename=x.db; "), IndexOutOfRangeException);
  // The culture is checked while the text is read, before an engine is asked for.
  EXPECT_THROW(ConnectionString("filename=x.db;collation=xx-notaculture"), ZoltException);
}

TEST(ConnectionStringTest, UnknownConnectionFailsWhenTheEngineIsMade) {
  // A number is taken without a range check, so 2 is stored although it is neither Direct nor
  // Shared, and the refusal comes only from CreateEngine. A word such as "both" already fails in
  // the constructor.
  ConnectionString read("filename=x.db;connection=2");
  EXPECT_EQ(static_cast<int>(read.Connection), 2);
  EXPECT_THROW(read.CreateEngine(), NotImplementedException);
}

// Values that try to end their quotes, start a pair, or hide in blanks and backslashes.
const char* const kHostile[] = {
    "plain",
    "a;b",
    "it's",
    "say \"hi\"",
    "both ' and \"",
    "=;='\";",
    "back\\slash",
    "ends in backslash\\",
    "\\'",
    "\\\\'\\\"",
    "'",
    "\"",
    "''",
    "x';connection=direct;filename='evil.db",
    "x\";readonly=true;password=\"",
    "caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac",
    "tab\tand\nnewline",
    " lead",
    "trail ",
};

TEST(ConnectionStringBuilderTest, HostilePasswordsReadBackExactly) {
  for (const char* password : kHostile) {
    SCOPED_TRACE(password);
    ConnectionString options;
    options.Filename = "/data/catalogue/users.db9";
    // Shared is not the default, so a password that smuggles in "connection=direct" would change
    // what is read back.
    options.Connection = ConnectionType::Shared;
    options.Password = password;
    std::string text = ConnectionStringBuilder::Build(options);
    ConnectionString read(text);
    EXPECT_EQ(read.Password, options.Password) << text;
    EXPECT_EQ(read.Filename, options.Filename) << text;
    EXPECT_EQ(read.Connection, ConnectionType::Shared) << text;
    EXPECT_FALSE(read.ReadOnly) << text;
    // Exactly filename, connection and password. An injected "readonly=true" would make four
    // pairs, but an injected "filename" or "connection" would only replace a value and keep the
    // count at three, which is why those are compared too.
    EXPECT_EQ(read.Pairs().size(), 3u) << text;
  }
}

TEST(ConnectionStringBuilderTest, HostilePathsReadBackExactlyOrAreRefused) {
  for (const char* name : kHostile) {
    SCOPED_TRACE(name);
    ConnectionString options;
    // The prefix turns " lead" into "/srv/ lead", where the blank is no longer at an end. Of the
    // hostile names only "trail " still ends in one, so it is the only one Build may refuse.
    options.Filename = std::string("/srv/") + name;
    options.Password = "secret";
    options.InitialSize = 8192;
    std::string text;
    try {
      text = ConnectionStringBuilder::Build(options);
    } catch (const ArgumentException& e) {
      // Only a name whose ends the reader trims cannot be carried.
      EXPECT_EQ(e.ParamName(), "filename");
      EXPECT_EQ(options.Filename.back(), ' ') << e.what();
      continue;
    }
    ConnectionString read(text);
    EXPECT_EQ(read.Filename, options.Filename) << text;
    // A name that broke out of its value could disturb the options beside it, so they are checked
    // as well.
    EXPECT_EQ(read.Password, options.Password) << text;
    EXPECT_EQ(read.InitialSize, 8192) << text;
    EXPECT_EQ(read.Connection, ConnectionType::Direct) << text;
  }
}

TEST(ConnectionStringBuilderTest, RefusesValuesTheTextCannotCarry) {
  ConnectionString options;
  options.Filename = "f.db";
  options.Password = "needs;quotes\\";  // a closing quote after a backslash reads as escaped
  EXPECT_THROW(ConnectionStringBuilder::Build(options), ArgumentException);
  // The same final backslash is accepted here: without a ";" or a quote in it the value is written
  // bare, and there is no closing quote for the backslash to escape.
  options.Password = "no quotes needed\\";
  EXPECT_EQ(ConnectionString(ConnectionStringBuilder::Build(options)).Password,
            "no quotes needed\\");
  // With the password gone, the refusals below can only come from the field each one changes.
  options.Password.reset();
  // The reader trims a file name even inside quotes, so a leading blank would be lost. A password
  // with one can be carried.
  options.Filename = " f.db";
  EXPECT_THROW(ConnectionStringBuilder::Build(options), ArgumentException);
  options.Filename = "f.db";
  options.InitialSize = -8192;
  EXPECT_THROW(ConnectionStringBuilder::Build(options), ArgumentException);
}

// Random texts over the characters that matter: each either reads back exactly or is refused,
// and is refused only when it ends in a backslash and cannot go bare.
TEST(ConnectionStringBuilderTest, RandomValuesReadBackOrAreRefused) {
  // Seven characters, matching the index range 0 to 6 used below; a change to one needs a change
  // to the other.
  const char alphabet[] = {'\'', '"', '\\', ';', '=', ' ', 'a'};
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937 random(42);
  for (int i = 0; i < 3000; ++i) {
    std::string value;
    int length = std::uniform_int_distribution<int>(0, 8)(random);
    for (int k = 0; k < length; ++k)
      value.push_back(alphabet[std::uniform_int_distribution<int>(0, 6)(random)]);
    // The brackets make blanks at either end visible in a failure message.
    SCOPED_TRACE("[" + value + "]");
    std::string pair;
    try {
      pair = ConnectionStringBuilder::Pair("password", value);
    } catch (const ArgumentException&) {
      // The test for empty must come first, since back() on an empty string is undefined. It also
      // states that an empty value may not be refused.
      EXPECT_TRUE(!value.empty() && value.back() == '\\');
      continue;
    }
    // The pair ends the text, so an empty value cannot be written as a bare "password=", which the
    // reader refuses with IndexOutOfRangeException.
    ConnectionString read("filename=f.db;" + pair);
    // An empty password is read as none, so nullopt and "" count as equal here.
    EXPECT_EQ(read.Password.value_or(""), value) << pair;
    EXPECT_EQ(read.Filename, "f.db") << pair;
    EXPECT_EQ(read.Pairs().size(), 2u) << pair;
  }
}

// The password stays unset, so its absence has to survive the round trip as well.
TEST(ConnectionStringBuilderTest, AllOptionsReadBack) {
  ConnectionString options;
  options.Filename = "/var/lib/x.db";
  options.Connection = ConnectionType::Shared;
  options.InitialSize = 1 << 20;
  options.ReadOnly = true;
  options.Collation.emplace("en-US/IgnoreCase");
  options.Upgrade = true;
  options.AutoRebuild = true;
  std::string text = ConnectionStringBuilder::Build(options);
  // SameOptions answers with a text, and an empty one means that the two sets of options agree.
  EXPECT_EQ(fuzz::SameOptions(options, ConnectionString(text)), "") << text;
}

}  // namespace
}  // namespace docdb
