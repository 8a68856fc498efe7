// The database client in both modes: commands with values as parameters, the header settings,
// transactions, and the settings given directly.
#include "docdb/client/zolt_database.h"

#include <gtest/gtest.h>

#include "docdb/client/connection_string_builder.h"
#include "docdb/client/shared_engine.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

// Reads to the end and copies each value. The callers pass a reader that lives only until the end
// of the statement, so the result must not refer to it.
std::vector<BsonValue> ReadAll(IBsonDataReader& reader) {
  std::vector<BsonValue> values;
  while (reader.Read())
    values.push_back(reader.Current());
  return values;
}

// The tests declared with TEST_P run once for each connection mode, while those with TEST_F run
// once and have no mode.
class ZoltDatabaseTest : public ::testing::TestWithParam<ConnectionType> {
 protected:
  // The lock files go into the test's own folder, so runs do not meet in a shared place. The
  // setting is a default that outlasts this object, which is why the destructor puts it back.
  ZoltDatabaseTest() {
    NamedLockOptions options;
    options.Folder = temp_.Path() / "locks";
    SharedEngine::SetDefaultLockOptions(options);
  }
  ~ZoltDatabaseTest() override { SharedEngine::SetDefaultLockOptions({}); }

  // The file name and the password contain quotes, semicolons, spaces or equals signs, which also
  // structure a connection string, so building and parsing one has to quote them correctly.
  // GetParam works only in the TEST_P tests.
  ConnectionString Options() const {
    ConnectionString options;
    options.Filename = (temp_.Path() / "db's; =file.db9").string();
    options.Connection = GetParam();
    options.Password = "pa'ss;word=\"";
    return options;
  }

  test_support::TempFolder temp_;
};

TEST_F(ZoltDatabaseTest, PositionalValuesBecomeNumberedParameters) {
  // The position becomes the name: 5 is stored under "0" and the missing value as a null under
  // "1".
  BsonDocument parameters = ZoltDatabase::PositionalParameters({BsonValue(5), std::nullopt});
  EXPECT_EQ(parameters.Count(), 2);
  EXPECT_EQ(parameters["0"].AsInt32(), 5);
  EXPECT_TRUE(parameters["1"].IsNull());
  // Tells a stored null apart from a key that is not there.
  EXPECT_TRUE(parameters.ContainsKey("1"));
}

TEST_P(ZoltDatabaseTest, ValuesStayValues) {
  // Goes through the text form of the connection string, so the quoting of name and password is
  // used here; the other tests pass settings directly.
  ZoltDatabase db(ConnectionStringBuilder::Build(Options()));
  const std::string hostile = "x'); DELETE t; --\"";
  ReadAll(*db.Execute("INSERT INTO t VALUES {_id: 1}, {_id: 2, name: 'plain'}"));
  // Row 1 was inserted without a name, and the update gives it the hostile text through a
  // parameter. The command returns a single value, the number of rows changed.
  auto updated = ReadAll(*db.Execute("UPDATE t SET name = @0 WHERE _id = @1", {hostile, 1}));
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].AsInt32(), 1);
  auto rows = ReadAll(*db.Execute("SELECT $ FROM t WHERE name = @0", {hostile}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["_id"].AsInt32(), 1);
  EXPECT_EQ(rows[0]["name"].AsString(), hostile);
  BsonDocument named;
  // The name is set without the sign that marks it in the command: "id" serves "@id".
  named.Set("id", BsonValue(2));
  rows = ReadAll(*db.Execute("SELECT name FROM t WHERE _id = @id", named));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"].AsString(), "plain");
}

TEST_P(ZoltDatabaseTest, HeaderSettingsAndTransactions) {
  EngineSettings settings = Options().ToSettings();
  {
    // The block closes this database before the same file is opened again below, so the later
    // checks read what was stored.
    ZoltDatabase db(settings, GetParam());
    EXPECT_EQ(db.UserVersion(), 0);
    db.UtcDate(true);
    EXPECT_TRUE(db.Engine().Pragma("UTC_DATE").AsBoolean());
    EXPECT_TRUE(db.BeginTrans());
    ReadAll(*db.Execute("INSERT INTO t VALUES {_id: 1}"));
    EXPECT_TRUE(db.Commit());
    // Row 2 is inserted and rolled back, so after the reopen only row 1, from the committed
    // transaction, is found.
    EXPECT_TRUE(db.BeginTrans());
    ReadAll(*db.Execute("INSERT INTO t VALUES {_id: 2}"));
    EXPECT_TRUE(db.Rollback());
    db.Checkpoint();
  }
  ZoltDatabase db(settings, GetParam());
  EXPECT_EQ(ReadAll(*db.Execute("SELECT _id FROM t")).size(), 1u);
  // The date setting was made before the reopen and is not part of the settings passed in, so it
  // must come from the file.
  EXPECT_TRUE(db.Engine().Pragma("UTC_DATE").AsBoolean());
}

TEST_P(ZoltDatabaseTest, RebuildKeepsTheDocuments) {
  ZoltDatabase db(Options().ToSettings(), GetParam());
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 50; ++i)
    documents.push_back(BsonDocument{{"_id", i}, {"pad", std::string(500, 'x')}});
  // Goes straight to the engine, which takes the documents as a generator; the vector is moved
  // into it and not used again.
  db.Engine().Insert("t", FromVector(std::move(documents)), BsonAutoId::Int32);
  ReadAll(*db.Execute("DELETE t WHERE _id >= 10"));
  RebuildOptions options;
  // The rebuild takes a password of its own, and here it gets the one the file already has.
  options.Password = Options().Password;
  EXPECT_GE(db.Rebuild(&options), 0);
  // Ids 10 to 49 were deleted, so 10 of the 50 documents remain, read through the same database
  // object after the rebuild.
  EXPECT_EQ(ReadAll(*db.Execute("SELECT _id FROM t")).size(), 10u);
}

struct Note {
  int32_t Id = 0;
  std::string Text;
};

TEST_P(ZoltDatabaseTest, TypedCollectionsMapThroughTheDatabasesMapper) {
  // Declared before the databases that receive its address, so it is destroyed after them.
  BsonMapper mapper;
  mapper.RegisterEntity<Note>(
      [] { return Note{}; },
      [](EntityMappingBuilder<Note>& b) { b.Id("Id", &Note::Id).Member("Text", &Note::Text); });
  Note note{0, "it's; a=note"};
  {
    ZoltDatabase db(Options().ToSettings(), GetParam(), &mapper);
    // No name is given, so the collection is called after the type, "Note"; the SELECT at the end
    // reads it under that name.
    auto notes = db.GetCollection<Note>(std::nullopt, BsonAutoId::Int32);
    notes.Insert(note);
    EXPECT_EQ(note.Id, 1);  // the engine's id is written back
  }
  ZoltDatabase db(Options().ToSettings(), GetParam(), &mapper);
  auto found = db.GetCollection<Note>().FindById(BsonValue(1));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Text, note.Text);
  EXPECT_EQ(ReadAll(*db.Execute("SELECT $ FROM Note")).size(), 1u);
}

TEST_F(ZoltDatabaseTest, EmptyConnectionStringIsRefused) {
  EXPECT_THROW(ZoltDatabase(std::string_view()), ArgumentNullException);
}

// Runs each TEST_P test twice and ends its name with the mode, as in ValuesStayValues/Direct. The
// names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Modes, ZoltDatabaseTest,
                         ::testing::Values(ConnectionType::Direct, ConnectionType::Shared),
                         [](const auto& info) {
                           return info.param == ConnectionType::Shared ? "Shared" : "Direct";
                         });

}  // namespace
}  // namespace docdb
