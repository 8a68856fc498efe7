// The open/close window of a catalogue file (what it measures, what it refuses, how it reports a
// file that cannot be opened or has vanished) and the update statements every class builds on,
// on real files.
#include "catalogue/db_object_base.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/db_domains.h"
#include "docdb/document/bson_document.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

// A root file of its own whose documents the test reads and writes as they are.
class ScratchCatalogue : public DBObjectBase {
 public:
  // The type handed to the base is DOMAIN_LIST, but the file is scratch.db9, so a scratch object
  // never meets the domains.db9 that DBDomains opens in the same root.
  ScratchCatalogue(const std::string& root, std::string password = "")
      : DBObjectBase(root, std::move(password), RarOzurid_DB_TYPE::DOMAIN_LIST) {
    SetFile("scratch.db9");
  }
  // Ids are Int32 and given by the engine unless a document brings its own _id, as the update
  // tests do with 7 and 8.
  docdb::ZoltCollection<docdb::BsonDocument> Coll() {
    return Database->GetCollection<docdb::BsonDocument>("Coll", docdb::BsonAutoId::Int32);
  }
  // The look-up result is dereferenced unchecked, so call this only with an id that is stored. It
  // reads the file anew on each call, so a test sees the state after its last update.
  docdb::BsonDocument Stored(int32_t id) { return *Coll().FindById(docdb::BsonValue(id)); }

 protected:
  // There is nothing to set up: Coll() fetches the collection at each use. No handle is kept
  // between calls, which is why DisposeCollections has nothing to let go.
  bool InitDatabase() override { return true; }
  void DisposeCollections() override {}
};

class DBObjectBaseTest : public fixtures::CatalogueTest {};

TEST_F(DBObjectBaseTest, OneWindowMeasuresTheGrowthOfANewFile) {
  DBDomains domains(Root(), "");
  // Closing an object that was never opened counts as success and leaves both sizes at 0.
  EXPECT_TRUE(domains.CloseDB()) << "never opened";
  EXPECT_EQ(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.ClosedSize(), 0);

  fixtures::SysLogCapture log;
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  EXPECT_TRUE(domains.IsOpened());
  // The second open is refused with a debug line, yet it must not disturb the window already open,
  // so IsOpened is asked again afterwards.
  EXPECT_FALSE(domains.OpenDB()) << "already open";
  EXPECT_NE(log.Text().find("debug|Database " + domains.DBFilePath() + " already opened"),
            std::string::npos);
  EXPECT_TRUE(domains.IsOpened());
  // The file did not exist before this window, so it starts from 0 and the whole closed size
  // counts as appended.
  EXPECT_EQ(domains.OpenSize(), 0);
  ASSERT_TRUE(domains.CloseDB()) << domains.LastErrorMsg();
  EXPECT_FALSE(domains.IsOpened());
  // An unencrypted new file is created with its first megabyte reserved.
  EXPECT_GE(domains.ClosedSize(), DBObjectBase::kInitialSize);
  EXPECT_EQ(domains.ClosedSize(), static_cast<int64_t>(fs::file_size(domains.DBFilePath())));
  EXPECT_EQ(domains.AppendedSize(), domains.ClosedSize());
  EXPECT_NE(log.Text().find("trace|Close DB: DOMAIN_LIST domains.db9, file size appended: " +
                            std::to_string(domains.AppendedSize())),
            std::string::npos);

  // A window in which nothing grew measures nothing.
  ASSERT_TRUE(domains.OpenDB());
  // The second window starts at the size where the first one ended. With nothing written in
  // between, the closed size less the open size is 0.
  EXPECT_EQ(domains.OpenSize(), domains.ClosedSize());
  ASSERT_TRUE(domains.CloseDB());
  EXPECT_EQ(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.DBFilePath(), Root() + "/domains.db9");
  EXPECT_EQ(domains.DBFileNameBase(), "domains.db9");
  EXPECT_EQ(domains.DBType(), RarOzurid_DB_TYPE::DOMAIN_LIST);
}

TEST_F(DBObjectBaseTest, EncryptedFileReopensWithItsPasswordOnly) {
  // A quote or a semicolon in the password is part of the password, not of a connection string.
  const std::string password = "s3'c;ret";
  {
    // The encrypted file is made in a scope of its own, so this object is gone before the next
    // ones open the file.
    DBDomains domains(Root(), password);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    ASSERT_TRUE(domains.CloseDB()) << domains.LastErrorMsg();
  }
  DBDomains same(Root(), password);
  EXPECT_TRUE(same.OpenDB()) << same.LastErrorMsg();
  EXPECT_TRUE(same.CloseDB());

  // "s3'c" is the real password up to its semicolon: it would fit if the password were cut there
  // on the way to the engine. The empty text stands for opening without a password.
  for (const char* wrong : {"s3'c", "wrong", ""}) {
    fixtures::SysLogCapture log;
    DBDomains other(Root(), wrong);
    EXPECT_FALSE(other.OpenDB()) << wrong;
    EXPECT_FALSE(other.IsOpened());
    EXPECT_FALSE(other.LastErrorMsg().empty()) << wrong;
    // The text searched for is also the start of the full password, so one search covers both the
    // real password and the shortened one.
    EXPECT_EQ(other.LastErrorMsg().find("s3'c"), std::string::npos);
    EXPECT_EQ(log.Text().find("s3'c"), std::string::npos) << "no password in a log line";
    EXPECT_TRUE(other.CloseDB()) << "a failed open leaves nothing to measure";
    EXPECT_EQ(other.ClosedSize(), 0);
  }
}

TEST_F(DBObjectBaseTest, TwoObjectsShareOneFileInShareMode) {
  ScratchCatalogue first(Root());
  ScratchCatalogue second(Root());
  ASSERT_TRUE(first.OpenDB()) << first.LastErrorMsg();
  // Both windows are open at once, and the count below is read before the first object closes, so
  // the write must be visible without a close in between.
  ASSERT_TRUE(second.OpenDB()) << second.LastErrorMsg();
  docdb::BsonDocument doc;
  doc.Set("Count", 1);
  first.Coll().Insert(doc);
  EXPECT_EQ(second.Coll().Count(), 1) << "the second object sees the first one's write";
  EXPECT_TRUE(first.CloseDB());
  EXPECT_TRUE(second.CloseDB());
}

TEST_F(DBObjectBaseTest, FileDeletedWhileOpenFailsTheClose) {
  DBDomains domains(Root(), "");
  ASSERT_TRUE(domains.OpenDB());
  // The file goes away under an open object. CloseDB then has no file to measure: it fails with a
  // message and leaves both sizes at 0, but the object still ends up closed.
  fs::remove(domains.DBFilePath());
  EXPECT_FALSE(domains.CloseDB());
  EXPECT_EQ(domains.LastErrorMsg(), "Closed database file does not exist: " + domains.DBFilePath());
  EXPECT_EQ(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.ClosedSize(), 0);
  EXPECT_FALSE(domains.IsOpened());
}

TEST_F(DBObjectBaseTest, FolderThatCannotHoldTheFileFailsTheOpen) {
  // Two folder levels are absent. The open must fail without making either of them, which the last
  // check of the test confirms.
  DBDomains domains((RootPath() / "missing" / "deeper").string(), "");
  EXPECT_FALSE(domains.OpenDB());
  EXPECT_FALSE(domains.LastErrorMsg().empty());
  EXPECT_FALSE(fs::exists(RootPath() / "missing"));
}

TEST_F(DBObjectBaseTest, FileGoneBetweenWindowsIsMeasuredAsNew) {
  DBDomains domains(Root(), "");
  // The second window finds the file of the first, so OpenSize ends above 0. Without that, the 0
  // expected after the removal could be a value that was never set.
  for (int window = 0; window < 2; ++window) {
    ASSERT_TRUE(domains.OpenDB());
    ASSERT_TRUE(domains.CloseDB());
  }
  ASSERT_GT(domains.OpenSize(), 0);
  fs::remove(domains.DBFilePath());
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  // The size is taken afresh at each open; a start kept from the earlier window would make the
  // appended size wrong for the new file.
  EXPECT_EQ(domains.OpenSize(), 0);
  ASSERT_TRUE(domains.CloseDB()) << domains.LastErrorMsg();
  EXPECT_GT(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.AppendedSize(), domains.ClosedSize());
}

TEST_F(DBObjectBaseTest, FailedSetUpLeavesNoCollectionBehindTheClose) {
  // Two names that the unique index takes for one: making it fails after the collection is made.
  {
    // The rows are written through the engine itself, because the unique index made by DBDomains
    // would refuse the second name. The block ends before DBDomains opens the file.
    docdb::EngineSettings settings;
    settings.Filename = (RootPath() / DBDomains::kFileName).string();
    docdb::ZoltDatabase raw(std::move(settings), docdb::ConnectionType::Shared);
    auto coll = raw.GetCollection<docdb::BsonDocument>("DomainInfo", docdb::BsonAutoId::Int32);
    for (const char* name : {"a.com", "A.COM"}) {
      docdb::BsonDocument doc;
      doc.Set("Domain", name);
      coll.Insert(doc);
    }
  }
  DBDomains domains(Root(), "");
  ASSERT_FALSE(domains.OpenDB());
  EXPECT_TRUE(domains.CloseDB());
  // "a.com" is in the file, yet the readers answer empty: after the failed open and the close they
  // must not use a collection left over from the set-up.
  EXPECT_TRUE(domains.GetDomains().empty());
  EXPECT_FALSE(domains.GetDomainInfo("a.com"));
}

class DBObjectBaseUpdateTest : public DBObjectBaseTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg();
    // Two rows with equal Count and Name, so that a test can tell the row it meant to change from
    // the one that must stay as it was. Key gives each row a text key beside its integer _id.
    for (int32_t id : {7, 8}) {
      docdb::BsonDocument doc;
      doc.Set("_id", id);
      doc.Set("Count", 1);
      doc.Set("Name", "before");
      doc.Set("Key", id == 7 ? "seven" : "eight");
      db_.Coll().Insert(doc);
    }
  }
  void TearDown() override { EXPECT_TRUE(db_.CloseDB()); }

  ScratchCatalogue db_{Root()};
};

TEST_F(DBObjectBaseUpdateTest, UpdateExAddsSubtractsAndSetsByIntegerKey) {
  // A plus or minus in front of a field name makes the update relative, and a bare name sets the
  // value. Here Count goes from 1 to 1 + 1 = 2, while Name is replaced.
  UpdateFields fields{{"+Count", int32_t{1}}, {"Name", std::string("x")}};
  EXPECT_EQ(db_.UpdateEx("Coll", int32_t{7}, fields, "_id"), 1);
  EXPECT_EQ(db_.Stored(7)["Count"], docdb::BsonValue(2));
  EXPECT_EQ(db_.Stored(7)["Name"], docdb::BsonValue("x"));
  EXPECT_EQ(db_.Stored(8)["Count"], docdb::BsonValue(1)) << "only the keyed record";

  // The key and the value may be 64-bit as well: 1 - 3 gives -2 on record 8.
  EXPECT_EQ(db_.UpdateEx("Coll", int64_t{8}, {{"-Count", int64_t{3}}}, "_id"), 1);
  EXPECT_EQ(db_.Stored(8)["Count"].AsInt64(), -2);
}

TEST_F(DBObjectBaseUpdateTest, UpdateExDropsMissingValuesAndNumbersTheRest) {
  // The missing first value takes no parameter number: the text is set through @0.
  UpdateFields fields{{"Count", std::monostate{}}, {"Name", std::string("only")}};
  EXPECT_EQ(db_.UpdateEx("Coll", std::string("seven"), fields, "Key"), 1);
  EXPECT_EQ(db_.Stored(7)["Name"], docdb::BsonValue("only"));
  EXPECT_EQ(db_.Stored(7)["Count"], docdb::BsonValue(1));
}

TEST_F(DBObjectBaseUpdateTest, TextKeysAndValuesAreParametersNotStatementText) {
  // Pasted into the condition, such texts could close a quote or add an OR that matches stored
  // rows. As parameters they are compared whole with Key, and no row holds them, so 0 rows change.
  for (const char* hostile : {"seven\" OR 1=1", "x' OR Key = 'eight", "seven OR _id > 0"}) {
    EXPECT_EQ(db_.UpdateEx("Coll", std::string(hostile), {{"Name", std::string("hit")}}, "Key"), 0)
        << hostile;
  }
  // Here the value, not the key, tries to end its quotes and set Count to 99. It must be stored
  // character for character, with Count still 1.
  EXPECT_EQ(db_.UpdateEx("Coll", int32_t{7}, {{"Name", std::string("\" , Count = 99")}}, "_id"), 1);
  EXPECT_EQ(db_.Stored(7)["Name"], docdb::BsonValue("\" , Count = 99"));
  EXPECT_EQ(db_.Stored(7)["Count"], docdb::BsonValue(1));
  EXPECT_EQ(db_.Stored(8)["Name"], docdb::BsonValue("before"));
}

TEST_F(DBObjectBaseUpdateTest, UpdateRunsItsStatementWithPositionalValues) {
  // The numbering runs through both parts of the statement: @0 in the set part takes 5, and @1 in
  // the condition takes "eight". Count of record 8 becomes 1 + 5 = 6.
  EXPECT_EQ(db_.Update("Coll", "Count = Count + @0", "Key = @1",
                       {docdb::BsonValue(5), docdb::BsonValue("eight")}),
            1);
  EXPECT_EQ(db_.Stored(8)["Count"], docdb::BsonValue(6));
  // Both records match the condition, and the answer is the number of records changed.
  EXPECT_EQ(db_.Update("Coll", "Count = 0", "_id > 0"), 2);

  fixtures::SysLogCapture log;
  // A statement that does not parse answers 0, the same as one that matches nothing; only the
  // error line tells the two apart, since LastErrorMsg stays empty.
  EXPECT_EQ(db_.Update("Coll", "Count = ", "_id = 7"), 0) << "a broken statement changes nothing";
  EXPECT_NE(log.Text().find("error|Update Coll: setstr = Count = , wherestr = _id = 7"),
            std::string::npos);
  EXPECT_TRUE(db_.LastErrorMsg().empty()) << "Update logs only";
}

}  // namespace
}  // namespace catalogue
