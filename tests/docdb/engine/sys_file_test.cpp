// $file: CSV and JSON export and import through SQL inside the configured folder, and the
// confinement of every file name to that folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/file_folder.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::InsertJson;
using fixtures::Sql;
using fixtures::SqlValue;

namespace fs = std::filesystem;

// Drives `$file` through SQL against a real temporary folder: inputs are written by hand or
// exported by a SELECT INTO, and then raw bytes, returned rows or the raised error are compared.
// The fixture tests each build an in-memory engine whose FileFolder setting is `files`, while the
// sibling `outside` holds what must stay unreachable. An export is a statement whose single result
// value is the number of rows written; an import is the same collection in the FROM position. The
// last test builds an engine without a folder and expects both directions to be refused.
const std::string kBom = "\xEF\xBB\xBF";

// A fresh folder per test: `root` holds the allowed folder `files` and a sibling `outside`.
class FileFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process id separates test processes that run side by side, and the counter separates the
    // tests within one process. A reused id could still meet an old folder, hence the remove_all
    // that follows.
    root_ = fs::temp_directory_path() /
            ("sysfile_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(files());
    fs::create_directories(outside());
    EngineSettings settings = fixtures::MemorySettings();
    settings.FileFolder = files().string();
    engine_ = std::make_unique<ZoltEngine>(settings);
  }
  void TearDown() override {
    // The engine is destroyed before the folder it was configured with is deleted.
    engine_.reset();
    fs::remove_all(root_);
  }

  fs::path files() const { return root_ / "files"; }
  fs::path outside() const { return root_ / "outside"; }
  // Binary mode keeps the byte-order mark and line breaks exactly as stored. A file that cannot be
  // opened reads as an empty string, so absence has to be tested with fs::exists instead.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Replaces existing content. The stream closes on return, so the text is complete on disk before
  // the next SQL statement runs; the parent folder must already exist, because a failed open is
  // not reported.
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  fs::path root_;
  std::unique_ptr<ZoltEngine> engine_;
};

using SysFileTest = FileFolderFixture;

// The columns are fixed by the first row. A later row without one of them gets a bare null in that
// place, so {b: 2, c: 3} becomes `null,2`. Text is quoted, numbers and header names are not, and
// no line break follows the last row.
TEST_F(SysFileTest, CsvExportWritesTheFirstDocumentsColumns) {
  Write(files() / "in.json", R"([{a: 1, b: "x"}, {b: 2, c: 3}])");
  EXPECT_EQ(SqlValue(*engine_, "SELECT $ INTO $file('out.csv') FROM $file('in.json')").AsInt32(),
            2);
  // The first row's fields are a and b; c of the second row is not written.
  EXPECT_EQ(Read(files() / "out.csv"), kBom + "a,b\n1,\"x\"\nnull,2");

  EXPECT_EQ(SqlValue(*engine_,
                     "SELECT $ INTO $file({filename: 'plain.csv', header: false}) "
                     "FROM $file('in.json')")
                .AsInt32(),
            2);
  // Turning the header off drops the line of names and nothing else: the byte-order mark still
  // opens the file.
  EXPECT_EQ(Read(files() / "plain.csv"), kBom + "1,\"x\"\nnull,2");
}

TEST_F(SysFileTest, CsvCellsByType) {
  // The key order here is the column order expected in the file.
  BsonDocument row{{"_id", BsonValue(1)},
                   {"l", BsonValue(int64_t{-5})},
                   {"d", BsonValue(DateTime(2020, 1, 2, 0, 0, 0, 0, DateTimeKind::Utc))},
                   {"bin", BsonValue(BsonValue::Bytes{1, 2})},
                   {"g", BsonValue(Guid::Parse("0b8e1c9e-6b5c-4f7e-9a7a-4c2f1d2e3f40"))},
                   {"dbl", BsonValue(1.5)},
                   {"t", BsonValue(true)},
                   {"doc", BsonDocument{{"x", BsonValue(1)}}},
                   {"arr", BsonArray{BsonValue(1)}}};
  // Inserted as BSON values, so the 64-bit integer, the Guid and the bytes reach the export with
  // their exact types, without a JSON parser in between.
  engine_->Insert("t", FromVector(std::vector<BsonDocument>{row}), BsonAutoId::ObjectId);
  SqlValue(*engine_, "SELECT $ INTO $file('t.csv') FROM t");
  // Numbers and booleans are bare; dates (UTC, seven fractional digits), Guids and bytes are
  // quoted text. The bytes 1, 2 become `AQI=` in Base64. The nested document and the array are
  // written as null, so a CSV export loses them.
  EXPECT_EQ(Read(files() / "t.csv"),
            kBom +
                "_id,l,d,bin,g,dbl,t,doc,arr\n1,-5,\"2020-01-02T00:00:00.0000000Z\",\"AQI=\","
                "\"0b8e1c9e-6b5c-4f7e-9a7a-4c2f1d2e3f40\",1.5,true,null,null");
}

TEST_F(SysFileTest, CsvImportReadsTextValues) {
  // Mixes both kinds of line break with quoted commas, doubled quotes, a short row and a long one.
  // Five lines follow the header, but the blank one yields no row, which leaves four.
  Write(files() / "in.csv",
        "name,age,note\r\n\"Smith, J\",42,\"say \"\"hi\"\"\"\r\n\r\nshort\nx,1,y,extra\nlast,,");
  std::vector<BsonValue> rows = Sql(*engine_, "SELECT $ FROM $file('in.csv')");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["name"].AsString(), "Smith, J");
  EXPECT_EQ(rows[0]["age"].AsString(), "42");  // every value is text
  EXPECT_EQ(rows[0]["note"].AsString(), "say \"hi\"");
  // A short row leaves the missing columns out of the document altogether. That differs from
  // `last,,` below, whose separators are present and so give an empty string.
  EXPECT_EQ(rows[1].AsDocument().Keys(), std::vector<std::string>{"name"});  // fewer values
  EXPECT_EQ(rows[2]["note"].AsString(), "y");                                // extra values dropped
  EXPECT_EQ(rows[2].AsDocument().Count(), 3);
  EXPECT_EQ(rows[3]["name"].AsString(), "last");  // no line break after the last row
  EXPECT_EQ(rows[3]["age"].AsString(), "");
}

TEST_F(SysFileTest, CsvEmptyLastFieldStaysInItsLine) {
  // The break right after `1,` has to end the row with an empty `b`. A reader that skipped it
  // while looking for the next value would put the 2 of the following line into `b`.
  Write(files() / "gap.csv", "a,b\n1,\n2,3\n");
  std::vector<BsonValue> rows = Sql(*engine_, "SELECT $ FROM $file('gap.csv')");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["b"].AsString(), "");
  EXPECT_EQ(rows[1]["a"].AsString(), "2");
  EXPECT_EQ(rows[1]["b"].AsString(), "3");
}

TEST_F(SysFileTest, CsvImportOptions) {
  // The extension txt does not select CSV, so `format` has to. The spellings CSV, .csv and csv are
  // all accepted, with or without the dot and in either case.
  Write(files() / "data.txt", "1;2\n3;4");
  std::vector<BsonValue> rows =
      Sql(*engine_,
          "SELECT $ FROM $file({filename: 'data.txt', format: 'CSV', delimiter: ';', "
          "header: ['p', 'q']})");
  ASSERT_EQ(rows.size(), 2u);  // with given names the first line is data
  EXPECT_EQ(rows[0]["p"].AsString(), "1");
  EXPECT_EQ(rows[1]["q"].AsString(), "4");
  rows = Sql(*engine_,
             "SELECT $ FROM $file({filename: 'data.txt', format: '.csv', delimiter: ';', "
             "header: false})");
  ASSERT_EQ(rows.size(), 1u);  // not an array: the first line names the columns
  // The line `1;2` became the column names, so the value 3 is found under the key "1".
  EXPECT_EQ(rows[0]["1"].AsString(), "3");
  // Column names are not converted to text: a number in the header array is a cast error.
  EXPECT_THROW(Sql(*engine_,
                   "SELECT $ FROM $file({filename: 'data.txt', format: 'csv', "
                   "header: ['p', 1]})"),
               InvalidCastException);
  // An empty delimiter is refused; it does not fall back to a comma.
  EXPECT_THROW(Sql(*engine_,
                   "SELECT $ FROM $file({filename: 'data.txt', format: 'csv', "
                   "delimiter: ''})"),
               IndexOutOfRangeException);
}

TEST_F(SysFileTest, JsonExportAndImportRoundTrip) {
  // The second name holds escaped quotes and a closing bracket, which must not be taken for the
  // end of the string or of the array. $date and $numberLong carry types that plain JSON cannot
  // express.
  InsertJson(*engine_, "src",
             {R"({_id: 1, name: "a", nested: {x: [1, 2]}, when: {$date: "2021-03-04T05:06:07Z"}})",
              R"({_id: 2, name: "b, \"quoted\" ]", n: {$numberLong: "9"}})"});
  EXPECT_EQ(SqlValue(*engine_, "SELECT $ INTO $file('out.json') FROM src").AsInt32(), 2);
  std::string text = Read(files() / "out.json");
  // Five bytes: three for the byte-order mark, then the bracket and its line break.
  EXPECT_EQ(text.substr(0, 5), kBom + "[\n");
  EXPECT_EQ(text.substr(text.size() - 2), "\n]");

  std::vector<BsonValue> rows = Sql(*engine_, "SELECT $ FROM $file('out.json')");
  std::vector<BsonValue> source = Sql(*engine_, "SELECT $ FROM src");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], source[0]);
  EXPECT_EQ(rows[1], source[1]);
  // Pins the type itself: 9 has to return as a 64-bit integer, not just as an equal number.
  EXPECT_TRUE(rows[1]["n"].IsInt64());

  // And back into a collection through INTO.
  EXPECT_EQ(SqlValue(*engine_, "SELECT $ INTO copy FROM $file('out.json')").AsInt32(), 2);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM copy"), source);
}

// CSV keeps no types, so the integer _id 2 returns as the text "2". The comma in "Bob, Jr"
// survives because exported text is quoted.
TEST_F(SysFileTest, CsvRoundTripGivesTextValues) {
  InsertJson(
      *engine_, "src",
      {R"({_id: 1, name: "Ann", city: "Oslo"})", R"({_id: 2, name: "Bob, Jr", city: "Rome"})"});
  SqlValue(*engine_, "SELECT $ INTO $file('round.csv') FROM src");
  std::vector<BsonValue> rows = Sql(*engine_, "SELECT $ FROM $file('round.csv')");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["_id"].AsString(), "2");
  EXPECT_EQ(rows[1]["name"].AsString(), "Bob, Jr");
  EXPECT_EQ(rows[1]["city"].AsString(), "Rome");
}

TEST_F(SysFileTest, JsonPrettyIndent) {
  InsertJson(*engine_, "src", {R"({_id: 1, o: {a: 1}})"});
  SqlValue(*engine_, "SELECT $ INTO $file({filename: 'p.json', pretty: true, indent: 2}) FROM src");
  // The field `a` lies two levels deep, inside the document and then inside `o`, so an indent of 2
  // puts four spaces before it.
  EXPECT_NE(Read(files() / "p.json").find("\n    \"a\": 1"), std::string::npos);
  // The option has to be an Int32 already; 2.0 is a double and is refused although its value is
  // whole.
  ExpectZolt(
      0, [&] { Sql(*engine_, "SELECT $ INTO $file({filename: 'q.json', indent: 2.0}) FROM src"); },
      "Parameter `indent` expect Int32 value type");
}

TEST_F(SysFileTest, JsonImportShapes) {
  Write(files() / "empty.json", "");
  Write(files() / "none.json", kBom + " [ ] ");
  Write(files() / "object.json", "{a: 1}");
  Write(files() / "scalar.json", "[{a: 1}, 5]");
  Write(files() / "cut.json", "[{a: 1},");
  // An empty file counts as no rows, not as a syntax error, just like an empty array behind a
  // byte-order mark and blanks.
  EXPECT_TRUE(Sql(*engine_, "SELECT $ FROM $file('empty.json')").empty());
  EXPECT_TRUE(Sql(*engine_, "SELECT $ FROM $file('none.json')").empty());
  // The top level must be an array. A lone object and an array cut off after its comma both raise
  // the syntax code 203, while a well-formed array holding a non-document raises code 0.
  ExpectZolt(203, [&] { Sql(*engine_, "SELECT $ FROM $file('object.json')"); });
  ExpectZolt(0, [&] { Sql(*engine_, "SELECT $ FROM $file('scalar.json')"); });
  ExpectZolt(203, [&] { Sql(*engine_, "SELECT $ FROM $file('cut.json')"); });
}

TEST_F(SysFileTest, EmptyResultCreatesNoFile) {
  for (const char* name : {"none.csv", "none.json"}) {
    // Reading a collection that does not exist gives zero rows. The export then returns 0 and must
    // not leave even a byte-order mark or an opening bracket behind.
    EXPECT_EQ(SqlValue(*engine_, std::string("SELECT $ INTO $file('") + name + "') FROM missing")
                  .AsInt32(),
              0);
    EXPECT_FALSE(fs::exists(files() / name));
  }
}

TEST_F(SysFileTest, OverwrittenDecidesWhetherAnExistingFileIsReplaced) {
  InsertJson(*engine_, "src", {R"({_id: 1})"});
  Write(files() / "keep.json", "old content that is much longer than the new one");
  EXPECT_THROW(Sql(*engine_, "SELECT $ INTO $file('keep.json') FROM src"), FileAccessException);
  // The refusal must come before the file is cut or written, so the old text is still whole.
  EXPECT_EQ(Read(files() / "keep.json"), "old content that is much longer than the new one");

  SqlValue(*engine_, "SELECT $ INTO $file({filename: 'keep.json', overwritten: true}) FROM src");
  // Cut to what was written: no bytes of the old file remain.
  EXPECT_EQ(Read(files() / "keep.json"), kBom + "[\n{\"_id\":1}\n]");
}

TEST_F(SysFileTest, OptionErrors) {
  ExpectZolt(
      0, [&] { Sql(*engine_, "SELECT $ FROM $file"); },
      "Collection $file requires string as 'filename' or a document field 'filename'");
  ExpectZolt(
      0, [&] { Sql(*engine_, "SELECT $ FROM $file({format: 'csv'})"); },
      "Collection $file requires string as 'filename' or a document field 'filename'");
  EXPECT_THROW(Sql(*engine_, "SELECT $ FROM $file(5)"), InvalidCastException);
  // Without a `format` option the extension decides; a name without one leaves the format in the
  // message empty.
  ExpectZolt(
      0, [&] { Sql(*engine_, "SELECT $ FROM $file('noext')"); }, "Unknow file format in $file: ``");
  ExpectZolt(
      0, [&] { Sql(*engine_, "SELECT $ FROM $file('a.xml')"); },
      "Unknow file format in $file: `xml`");
  EXPECT_THROW(Sql(*engine_, "SELECT $ FROM $file('missing.json')"), FileAccessException);
  // A file a statement names is not one of the engine's files: the engine stays open.
  EXPECT_EQ(SqlValue(*engine_, "SELECT COUNT(*) FROM $cols")["expr"].AsInt32(), 11);
  // A valid file is put in place first, so the error can come from the encoding name and not from
  // a missing file.
  Write(files() / "x.json", "[]");
  EXPECT_THROW(Sql(*engine_, "SELECT $ FROM $file({filename: 'x.json', encoding: 'latin-9'})"),
               ArgumentException);
}

TEST_F(SysFileTest, SubfoldersInsideTheFolderWork) {
  fs::create_directories(files() / "sub" / "deeper");
  InsertJson(*engine_, "src", {R"({_id: 1})"});
  // The export goes through `/./` and the import below through `//`; both spellings must reach the
  // same file.
  EXPECT_EQ(SqlValue(*engine_, "SELECT $ INTO $file('sub/./deeper/o.json') FROM src").AsInt32(), 1);
  EXPECT_EQ(Sql(*engine_, "SELECT $ FROM $file('sub//deeper/o.json')").size(), 1u);
}

// Every name that leads out of the folder is refused before anything is read or written.
using SysFileTraversalTest = FileFolderFixture;

TEST_F(SysFileTraversalTest, NamesLeadingOutOfTheFolderAreRefused) {
  InsertJson(*engine_, "src", {R"({_id: 1, a: "x"})"});
  const std::string target = "the outside file";
  Write(outside() / "x.json", target);
  Write(outside() / "x.csv", target);
  fs::create_symlink(outside() / "x.json", files() / "link.json");
  // The target does not exist yet, so a write that followed this link would create it outside the
  // folder.
  fs::create_symlink(outside() / "new.json", files() / "dangling.json");
  fs::create_directory_symlink(outside(), files() / "out");
  std::string outside_abs = (outside() / "x.json").string();

  // Climbing paths, absolute paths, links to files and folders, and names that denote no file.
  // `sub/../x.json` is refused too, although it would normalise to a name inside the folder.
  const std::vector<std::string> names = {
      "../outside/x.json",
      "../outside/new.json",
      outside_abs,
      "/etc/passwd",
      "a/../../outside/x.json",
      "sub/../x.json",
      "link.json",
      "dangling.json",
      "out/x.json",
      "out/new.json",
      "",
      "sub/",
      ".",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The format is given explicitly because names such as `.` have no usable extension. An
    // unknown format also raises code 0, so without this the test could pass for the wrong reason.
    std::string options = "{filename: '" + name + "', format: 'json'";
    for (const std::string& sql :
         {"SELECT $ INTO $file(" + options + "}) FROM src",
          "SELECT $ INTO $file(" + options + ", overwritten: true}) FROM src",
          "SELECT $ FROM $file(" + options + "})"}) {
      SCOPED_TRACE(sql);
      ExpectZolt(0, [&] { Sql(*engine_, sql); });
    }
  }
  EXPECT_EQ(Read(outside() / "x.json"), target);
  EXPECT_EQ(Read(outside() / "x.csv"), target);
  EXPECT_FALSE(fs::exists(outside() / "new.json"));
  // A refused export must not have created the missing subfolder on its way either.
  EXPECT_FALSE(fs::exists(files() / "sub"));
  // The two entries are the files written above; a third would mean that an export got out under
  // some other name.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 2);
}

TEST_F(SysFileTraversalTest, SpecialFilesAreRefused) {
  // Opening a pipe for reading blocks until a writer appears, so the refusal has to come before
  // such an open or the test would hang.
  ASSERT_EQ(::mkfifo((files() / "pipe.json").c_str(), 0600), 0);
  ExpectZolt(0, [&] { Sql(*engine_, "SELECT $ FROM $file('pipe.json')"); });
  InsertJson(*engine_, "src", {R"({_id: 1})"});
  ExpectZolt(0, [&] {
    Sql(*engine_, "SELECT $ INTO $file({filename: 'pipe.json', overwritten: true}) FROM src");
  });
}

TEST(SysFileDisabledTest, WithoutAFolderFileIsRefused) {
  ZoltEngine engine(fixtures::MemorySettings());
  InsertJson(engine, "src", {R"({_id: 1})"});
  // If a relative name were resolved against the working directory, the export would land here. An
  // old probe is removed first so that the final check speaks for this run alone.
  fs::path cwd_file = fs::current_path() / "sysfile_disabled_probe.json";
  fs::remove(cwd_file);
  try {
    Sql(engine, "SELECT $ INTO $file('sysfile_disabled_probe.json') FROM src");
    ADD_FAILURE() << "expected a refusal";
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_NE(std::string(e.what()).find("no folder"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(cwd_file));
  ExpectZolt(0, [&] { Sql(engine, "SELECT $ FROM $file('/etc/passwd')"); });
}

}  // namespace
}  // namespace docdb
