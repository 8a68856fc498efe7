// Upgrade of version-7 files, written here byte by byte from their layout: plain and encrypted
// round trips, password errors, the "_chunks" ids, broken extend chains and short files.
#include <gtest/gtest.h>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/file_reader_v7.h"
#include "docdb/engine/file_reader_v8.h"
#include "rebuild_test_helpers.h"
#include "tests/support/temp_folder.h"
#include "v7_file_writer.h"

namespace docdb {
namespace {

using fixtures::Documents;
using fixtures::ExpectZolt;
using fixtures::FileSettings;
using fixtures::Json;
using fixtures::ReadBytes;
using fixtures::Sorted;
using fixtures::V7FileWriter;
using fixtures::WriteBytes;

namespace fs = std::filesystem;

// Checks the upgrade from the outside: a writer lays out a version-7 file in memory, its bytes go
// to one path in a temporary folder, and constructing the engine with the upgrade setting converts
// it in place. A successful upgrade is judged by what the engine, and in one test FileReaderV8,
// then reads from that path. A failed one is judged by the error and, in most cases, by the file
// still holding the bytes written before. The folder is shared by the cases of a test, so a case
// that follows a successful upgrade has to empty it first.
class FileReaderV7Test : public ::testing::Test {
 protected:
  fs::path File() { return folder_.Path() / "old.db"; }
  EngineSettings Upgrade(std::optional<std::string> password = std::nullopt) {
    EngineSettings settings = FileSettings(File(), std::move(password));
    settings.Upgrade = true;
    return settings;
  }
  // Gives 21 people and 2 notes. An index is written either as a bare field, which is expected to
  // come back as a path such as $.home_town, or as name=expression, as in byAge=$.age.
  static V7FileWriter TwoCollections() {
    V7FileWriter writer;
    writer.user_version = 5;
    V7FileWriter::Collection people{"people", {"name", "home_town", "byAge=$.age"}, {}};
    for (int i = 1; i <= 20; ++i) {
      people.documents.push_back(Json(R"({"_id":)" + std::to_string(i) + R"(,"name":"p)" +
                                      std::to_string(i) + R"(","age":)" + std::to_string(20 + i) +
                                      "}"));
    }
    // Longer than one block: read through three extend pages.
    people.documents.push_back(Json(R"({"_id":99,"bio":")" + std::string(8000, 'b') + R"("})"));
    V7FileWriter::Collection notes{"notes", {"tag"}, {}};
    notes.documents.push_back(
        Json(R"({"_id":"n1","tag":"x","at":{"$date":"2020-01-02T03:04:05Z"}})"));
    notes.documents.push_back(Json(R"({"_id":"n2","tag":"y","list":[1,"two",null]})"));
    writer.collections = {people, notes};
    return writer;
  }
  test_support::TempFolder folder_;
};

TEST_F(FileReaderV7Test, PlainAndEncryptedFilesUpgradeWithTheirContent) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    // The plain round leaves a converted file and a backup here, and the encrypted round must
    // start with neither.
    fs::remove_all(folder_.Path());
    fs::create_directories(folder_.Path());
    V7FileWriter writer = TwoCollections();
    std::optional<std::string> password;
    // The chained assignment gives the writer and the engine the same password; in the plain round
    // both stay unset.
    if (encrypted)
      password = writer.password = "secret";
    std::vector<uint8_t> old_bytes = writer.Build();
    WriteBytes(File(), old_bytes);
    {
      // The inner block closes the engine before the converted file is read again below.
      ZoltEngine engine(Upgrade(password));
      EXPECT_EQ(Documents(engine, "people"), Sorted(writer.collections[0].documents));
      EXPECT_EQ(Documents(engine, "notes"), Sorted(writer.collections[1].documents));
      // The 5 is the value set in TwoCollections, so it shows that the user version is carried
      // over from the old file.
      EXPECT_EQ(engine.Pragma("USER_VERSION").AsInt32(), 5);
      EXPECT_EQ(engine.Pragma("CHECKPOINT").AsInt32(), 1000);
      EXPECT_EQ(engine.Pragma("TIMEOUT").AsInt32(), 60);
      EXPECT_TRUE(engine.Pragma("UTC_DATE").AsBoolean());
    }
    // The backup is the old file byte for byte, so for an encrypted file it is still encrypted.
    EXPECT_EQ(ReadBytes(folder_.Path() / "old-backup.db"), old_bytes);
    std::vector<FileReaderError> errors;
    // Opening the original path with the version-8 reader shows that the converted file took the
    // place of the old one.
    FileReaderV8 reader(FileSettings(File(), password), errors);
    reader.Open();
    std::vector<std::string> names;
    for (const IndexInfo& index : reader.GetIndexes("people"))
      names.push_back(index.Name + " " + index.Expression);
    // Sorted so that the check does not depend on the order in which the reader lists indexes.
    std::sort(names.begin(), names.end());
    // The underscore stays in the expression and leaves the name.
    EXPECT_EQ(names,
              (std::vector<std::string>{"byAge $.age", "hometown $.home_town", "name $.name"}));
    EXPECT_TRUE(errors.empty());
    if (encrypted) {
      // The new file must be encrypted too: opening it without the password fails.
      ExpectZolt(ZoltException::INVALID_PASSWORD, [&] { ZoltEngine engine(FileSettings(File())); });
    }
  }
}

TEST_F(FileReaderV7Test, WrongOrMissingPasswordStopsTheUpgrade) {
  struct Case {
    const char* name;
    std::optional<std::string> written;
    std::optional<std::string> given;
    int code;
  };
  const Case cases[] = {
      {"wrong password", "secret", "other", ZoltException::INVALID_PASSWORD},
      {"no password", "secret", std::nullopt, ZoltException::INVALID_PASSWORD},
      {"password for a plain file", std::nullopt, "secret", ZoltException::FILE_NOT_ENCRYPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V7FileWriter writer = TwoCollections();
    writer.password = c.written;
    std::vector<uint8_t> old_bytes = writer.Build();
    WriteBytes(File(), old_bytes);
    ExpectZolt(c.code, [&] { ZoltEngine engine(Upgrade(c.given)); });
    EXPECT_EQ(ReadBytes(File()), old_bytes);
    // A refused password must stop the upgrade before a backup is made. The cases share the
    // folder, so a backup left by one would also fail those after it.
    EXPECT_FALSE(fs::exists(folder_.Path() / "old-backup.db"));
  }
}

TEST_F(FileReaderV7Test, ChunkIdsBecomeDocuments) {
  V7FileWriter writer;
  // Inside the raw string the two backslashes are a JSON escape for one, so the id is report.pdf,
  // a backslash and 00002. It is split at the backslash and the digits are read as the number 2.
  writer.collections = {{"_chunks", {}, {Json(R"({"_id":"report.pdf\\00002","data":1})")}}};
  WriteBytes(File(), writer.Build());
  ZoltEngine engine(Upgrade());
  EXPECT_EQ(
      Documents(engine, "_chunks"),
      (std::vector<std::string>{Json(R"({"_id":{"f":"report.pdf","n":2},"data":1})").ToString()}));
}

TEST_F(FileReaderV7Test, ChunkIdWithoutANumberStopsTheUpgrade) {
  // In turn: text after the backslash that is not a number, no backslash at all, and nothing after
  // it. Each literal carries its own JSON quotes because it is pasted into the document as it
  // stands.
  for (const char* id : {R"("report.pdf\\x1")", R"("no-separator")", R"("report.pdf\\")"}) {
    SCOPED_TRACE(id);
    V7FileWriter writer;
    writer.collections = {{"_chunks", {}, {Json(std::string(R"({"_id":)") + id + "}")}}};
    std::vector<uint8_t> old_bytes = writer.Build();
    WriteBytes(File(), old_bytes);
    ExpectZolt(ZoltException::INVALID_FORMAT, [&] { ZoltEngine engine(Upgrade()); });
    EXPECT_EQ(ReadBytes(File()), old_bytes);
  }
}

TEST_F(FileReaderV7Test, BrokenExtendChains) {
  // A chain that reaches a page of another type drops only its document.
  V7FileWriter writer = TwoCollections();
  // This build is run for the page numbers it records in extend_chains; its bytes are dropped. The
  // later builds patch pages by these numbers, so they rely on the same layout coming out again.
  writer.Build();
  std::vector<uint32_t> chain = writer.extend_chains[0].back();
  ASSERT_EQ(chain.size(), 3u);
  WriteBytes(File(), writer.Build([&](std::vector<V7FileWriter::Page>& pages) {
    int at = 9;
    V7FileWriter::PutI32(pages[chain[1]], at, 1);  // next: the collection page
  }));
  {
    ZoltEngine engine(Upgrade());
    // Of the 21 people, the one with the 8000-character bio is lost and the 20 short ones remain.
    EXPECT_EQ(Documents(engine, "people").size(), 20u);
  }
  // A chain that comes back to itself ends in an error, and the old file stays.
  fs::remove_all(folder_.Path());
  // The upgrade above succeeded, so its converted file and backup are cleared before the next one.
  fs::create_directories(folder_.Path());
  // The last of the three pages now points to the first, so following the links goes 0, 1, 2, 0
  // and never meets an end.
  std::vector<uint8_t> looping = writer.Build([&](std::vector<V7FileWriter::Page>& pages) {
    int at = 9;
    V7FileWriter::PutI32(pages[chain[2]], at, static_cast<int32_t>(chain[0]));
  });
  WriteBytes(File(), looping);
  ExpectZolt(ZoltException::INVALID_DATAFILE_STATE, [&] { ZoltEngine engine(Upgrade()); });
  EXPECT_EQ(ReadBytes(File()), looping);
}

TEST_F(FileReaderV7Test, ShortAndDamagedFiles) {
  V7FileWriter writer = TwoCollections();
  std::vector<uint8_t> full = writer.Build();
  std::vector<uint8_t> header_only(full.begin(), full.begin() + V7FileWriter::kPageSize);
  std::vector<uint8_t> cut(full.begin(), full.begin() + full.size() / 2);
  std::vector<uint8_t> bad_header = full;
  // Flipping all the bits guarantees a changed byte, whatever it held.
  bad_header[30] ^= 0xFF;  // inside the magic text: not a version-7 file
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;  // -1: an I/O error; 0: upgrades
  };
  const Case cases[] = {
      {"empty", {}, -1},
      {"500 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 500), -1},
      {"header page whose collections lie outside", header_only,
       ZoltException::INVALID_DATAFILE_STATE},
      {"cut in half", cut, ZoltException::INVALID_DATAFILE_STATE},
      {"damaged magic", bad_header, ZoltException::INVALID_DATABASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(File(), c.bytes);
    if (c.code == -1) {
      // The braces matter: with parentheses the statement would declare a function named Upgrade
      // and open no engine.
      EXPECT_THROW(ZoltEngine{Upgrade()}, IOException);
    } else {
      ExpectZolt(c.code, [&] { ZoltEngine engine(Upgrade()); });
    }
    if (c.code != ZoltException::INVALID_DATABASE) {  // the plain open drops a partial 8 KiB page
      EXPECT_EQ(ReadBytes(File()), c.bytes);
    }
  }
  // Without the upgrade a version-7 file is not a database.
  WriteBytes(File(), full);
  ExpectZolt(ZoltException::INVALID_DATABASE, [&] { ZoltEngine engine(FileSettings(File())); });
}

TEST_F(FileReaderV7Test, ReaderRecognisesOnlyVersion7) {
  V7FileWriter writer = TwoCollections();
  std::vector<uint8_t> bytes = writer.Build();
  EXPECT_TRUE(FileReaderV7::IsVersion(bytes));
  // A buffer of 52 bytes ends just before the version byte at index 52, so it must be refused
  // without reading past its end.
  EXPECT_FALSE(FileReaderV7::IsVersion(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 52)));
  bytes[52] = 8;
  EXPECT_FALSE(FileReaderV7::IsVersion(bytes));
}

}  // namespace
}  // namespace docdb
