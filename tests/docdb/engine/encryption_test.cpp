// Password-encrypted files: the encryption page, round trips, and the errors that tell a
// wrong password, a plain file and a file that is no database apart.
#include <gtest/gtest.h>

#include <fstream>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/aes_stream.h"
#include "docdb/engine/file_stream.h"
#include "docdb/engine/memory_stream.h"
#include "docdb/engine/temp_stream.h"
#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::FileSettings;
using fixtures::InsertJson;
using fixtures::Sql;

// Gives the raw bytes on disk, not what a decrypting stream would return. A file that cannot be
// opened gives an empty vector, so callers check the size before they index into it.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Takes the 16 salt bytes that follow the marker byte, at offsets 1 to 16 of the encryption page.
// It returns a value, so it cannot use a fatal assertion: input shorter than a page records a
// failure and gives a salt of zeros instead of reading past the end.
FileSalt StoredSalt(const std::vector<uint8_t>& bytes) {
  FileSalt salt{};
  EXPECT_GE(bytes.size(), 8192u);
  if (bytes.size() >= 8192u)
    std::copy(bytes.begin() + 1, bytes.begin() + 17, salt.begin());
  return salt;
}

class EncryptionTest : public ::testing::Test {
 protected:
  std::filesystem::path File() { return folder_.Path() / "secret.db9"; }
  // The log lies beside the data file with its suffix before the extension; the tests that look
  // for it on disk depend on this name.
  std::filesystem::path Log() { return folder_.Path() / "secret-log.db9"; }
  test_support::TempFolder folder_;
};

TEST_F(EncryptionTest, NewEncryptedFileIsTwoPagesWithTheMarkerAndSalt) {
  { ZoltEngine engine(FileSettings(File(), "pw")); }
  std::vector<uint8_t> bytes = ReadFile(File());
  // One page of 8192 bytes for the encryption page plus one for the encrypted header page. The
  // engine was closed by its own scope above, so the file is complete when it is read.
  ASSERT_EQ(bytes.size(), 16384u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_FALSE(
      std::all_of(bytes.begin() + 1, bytes.begin() + 17, [](uint8_t b) { return b == 0; }));
  // The salt ends at offset 16, so zeros are expected from 17. Bytes 32 to 63 are in neither of
  // the two zero checks, as they need not be zero.
  EXPECT_TRUE(
      std::all_of(bytes.begin() + 17, bytes.begin() + 32, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(bytes.begin() + 64, bytes.begin() + 8192, [](uint8_t b) { return b == 0; }));
  // Nothing of the header page is readable in the clear.
  std::string text(bytes.begin() + 8192, bytes.end());
  EXPECT_EQ(text.find("DovuRO"), std::string::npos);
}

TEST_F(EncryptionTest, RoundTripAndErrorCodes) {
  {
    ZoltEngine engine(FileSettings(File(), "correct horse"));
    InsertJson(engine, "t", {R"({"_id":1,"name":"plain text that must not show"})"});
    // Moves the document from the log into the data file; otherwise the search below could miss
    // the text only because it had not got there yet.
    engine.Checkpoint();
  }
  std::vector<uint8_t> bytes = ReadFile(File());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("must not show"), std::string::npos);

  ExpectZolt(
      217, [&] { ZoltEngine engine(FileSettings(File(), "wrong")); }, "Invalid password.");
  // A missing password gives the same code as a wrong one, so only the message tells the two
  // apart.
  ExpectZolt(
      217, [&] { ZoltEngine engine(FileSettings(File())); },
      "This data file is encrypted and needs a password to open");
  {
    ZoltEngine engine(FileSettings(File(), "correct horse"));
    EXPECT_EQ(Sql(engine, "SELECT $ FROM t").front()["name"].AsString(),
              "plain text that must not show");
  }
  std::filesystem::path plain = folder_.Path() / "plain.db9";
  { ZoltEngine engine(FileSettings(plain)); }
  ExpectZolt(
      216, [&] { ZoltEngine engine(FileSettings(plain, "pw")); }, "File is not encrypted.");

  std::filesystem::path junk = folder_.Path() / "junk.db9";
  {
    // The inner scope closes the stream, so everything is written before the engine opens the
    // file. Two whole pages rule out the length as the reason for the refusal.
    std::ofstream out(junk, std::ios::binary);
    out << std::string(8192 * 2, 'j');
  }
  ExpectZolt(103, [&] { ZoltEngine engine(FileSettings(junk)); });
}

// The log is deleted at every close that leaves it empty and made anew at the next write; it
// takes the data file's salt (so the key derived for the data file serves it) and stays a
// complete encrypted file that recovery reads on its own.
TEST_F(EncryptionTest, ANewLogTakesTheDataSaltThroughWindowsAndACrash) {
  {
    ZoltEngine engine(FileSettings(File(), "pw"));
    InsertJson(engine, "t", {R"({"_id":0})"});
  }
  ASSERT_FALSE(std::filesystem::exists(Log()));
  FileSalt data_salt = StoredSalt(ReadFile(File()));
  // Each round opens, writes and closes, so each one needs a new log. The ids 1 to 4 join id 0
  // from above, and id 5 follows in the crash step, which makes the six rows counted at the end.
  for (int window = 1; window <= 4; ++window) {
    ZoltEngine engine(FileSettings(File(), "pw"));
    InsertJson(engine, "t", {"{\"_id\":" + std::to_string(window) + "}"});
    // Checked while the engine is still open, because the close at the end of the round deletes
    // the log again.
    ASSERT_TRUE(std::filesystem::exists(Log())) << window;
    EXPECT_EQ(StoredSalt(ReadFile(Log())), data_salt) << window;
  }
  EXPECT_FALSE(std::filesystem::exists(Log()));

  // A crash: both files as they are while the log holds committed, unchecked pages.
  std::filesystem::path crashed = folder_.Path() / "crashed";
  std::filesystem::create_directory(crashed);
  {
    ZoltEngine engine(FileSettings(File(), "pw"));
    InsertJson(engine, "t", {R"({"_id":5})"});
    // Copied before the engine closes, under the same file names, so that the pair in the other
    // folder is found as data file and log. The original then closes normally and also holds id 5.
    std::filesystem::copy_file(File(), crashed / File().filename());
    std::filesystem::copy_file(Log(), crashed / Log().filename());
  }
  std::vector<uint8_t> crashed_log = ReadFile(crashed / Log().filename());
  ASSERT_GT(crashed_log.size(), 8192u);
  EXPECT_EQ(StoredSalt(crashed_log), data_salt);

  ExpectZolt(217, [&] { ZoltEngine engine(FileSettings(crashed / File().filename(), "wrong")); });
  // Opens the log with no data file involved: constructing the stream is enough to run the
  // password check, and the temporary is destroyed at once.
  auto open_log = [&](const std::string& password) {
    AesStream(password, std::make_unique<FileStream>((crashed / Log().filename()).string(),
                                                     FileMode::OpenExisting, false, false));
  };
  ExpectZolt(217, [&] { open_log("wrong"); });
  open_log("pw");

  // The original got its last row through a normal close, the copy must recover it from its log;
  // both have to end with the ids 0 to 5.
  for (const std::filesystem::path& file : {File(), crashed / File().filename()}) {
    ZoltEngine engine(FileSettings(file, "pw"));
    std::vector<BsonValue> rows = Sql(engine, "SELECT _id FROM t ORDER BY _id");
    ASSERT_EQ(rows.size(), 6u) << file;
    for (int id = 0; id < 6; ++id)
      EXPECT_EQ(rows[id]["_id"].AsInt32(), id) << file;
  }
}

// A sort that spills writes an encrypted temporary stream; it too takes the data file's salt.
TEST_F(EncryptionTest, ASpilledSortTakesTheDataSalt) {
  // The test shares ownership of the streams with the settings, so it can read their raw bytes
  // while the engine is still open.
  auto data = std::make_shared<MemoryStream>();
  auto temp = std::make_shared<MemoryStream>();
  EngineSettings settings;
  settings.DataStream = data;
  settings.LogStream = std::make_shared<MemoryStream>();
  settings.TempStream = temp;
  settings.Password = "pw";
  ZoltEngine engine(settings);
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 2500; ++i) {  // 2500 keys of 400 bytes do not fit one sort container
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    document.Set("k", BsonValue(std::to_string(i % 97) + std::string(400, 'z')));
    documents.push_back(document);
  }
  engine.Insert("s", FromVector(documents), BsonAutoId::Int32);
  std::vector<BsonValue> rows = Sql(engine, "SELECT _id FROM s ORDER BY k");
  ASSERT_EQ(rows.size(), 2500u);
  // Proves that the sort really spilled. Without this, a sort that stayed in memory would leave no
  // salt to compare.
  ASSERT_GT(engine.Sort().Length(), 0);
  EXPECT_EQ(StoredSalt(temp->Bytes()), StoredSalt(data->Bytes()));
}

TEST_F(EncryptionTest, InitialSizeIsRefusedForEncryptedFiles) {
  EngineSettings settings = FileSettings(File(), "pw");
  // A valid multiple of the page size, so the refusal can only come from the password. The plain
  // file below has 8193, one byte over a page, and meets the other error.
  settings.InitialSize = 8192 * 4;
  ExpectZolt(210, [&] { ZoltEngine engine(settings); });
  EngineSettings plain = FileSettings(folder_.Path() / "p.db9");
  plain.InitialSize = 8193;
  ExpectZolt(
      211, [&] { ZoltEngine engine(plain); },
      "Initial Size must be a multiple of page size (8192 bytes).");
}

TEST(AesStreamTest, NeverWrittenPagesReadAsZero) {
  auto inner = std::make_unique<MemoryStream>();
  MemoryStream* memory = inner.get();
  AesStream stream("pw", std::move(inner));
  std::vector<uint8_t> page(8192, 0x5C);
  stream.SetPosition(8192);
  stream.Write(page.data(), 8192);
  stream.SetLength(8192 * 4);  // pages 0, 2 and 3 were never written
  // The encryption page comes first in the inner stream, so four logical pages take five, and
  // logical page 1 written above lies at inner offset 16384.
  EXPECT_EQ(memory->Length(), 8192 * 5);
  // Filled with 0xFF beforehand, so the zeros checked below must have been put there by the read.
  std::vector<uint8_t> read(8192, 0xFF);
  stream.SetPosition(8192 * 2);
  EXPECT_EQ(stream.Read(read.data(), 8192), 8192);
  EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](uint8_t b) { return b == 0; }));
  stream.SetPosition(8192);
  stream.Read(read.data(), 8192);
  EXPECT_EQ(read, page);
  // Only whole pages at page boundaries.
  stream.SetPosition(100);
  ExpectZolt(999, [&] { stream.Write(page.data(), 8192); });
  stream.SetPosition(0);
  ExpectZolt(
      999, [&] { stream.Write(page.data(), 100); }, "buffer size must be PAGE_SIZE");
}

TEST(AesStreamTest, WriteBlocksEncryptsEveryBlockAsWriteWould) {
  // Counts within one chunk of encryption, and past it.
  for (int count : {1, 64, 70}) {
    SCOPED_TRACE(count);
    AesStream gathered("pw", std::make_unique<MemoryStream>());
    std::vector<std::vector<uint8_t>> pages;
    std::vector<const uint8_t*> blocks;
    for (int i = 0; i < count; ++i) {
      // The fill runs from 1 to 208 for 70 pages and never wraps a byte, so each page differs and
      // a swapped or repeated block shows up.
      pages.emplace_back(8192, static_cast<uint8_t>(i * 3 + 1));
      // The pointer survives later growth of the outer vector, since moving an inner vector keeps
      // its heap buffer.
      blocks.push_back(pages.back().data());
    }
    gathered.SetPosition(8192);
    gathered.WriteBlocks(blocks.data(), count, 8192);
    // The write starts at page 1 and advances by count pages: for 70 blocks it ends at page 71.
    EXPECT_EQ(gathered.Position(), 8192 * (count + 1));
    std::vector<uint8_t> read(8192);
    for (int i = 0; i < count; ++i) {
      gathered.SetPosition(8192 * (i + 1));
      ASSERT_EQ(gathered.Read(read.data(), 8192), 8192);
      ASSERT_EQ(read, pages[i]) << "page " << i;
    }
    gathered.SetPosition(100);
    ExpectZolt(999, [&] { gathered.WriteBlocks(blocks.data(), count, 8192); });
  }
}

TEST(AesStreamTest, SaltDiffersPerFileAndKeyPerSalt) {
  auto first = std::make_unique<MemoryStream>();
  auto second = std::make_unique<MemoryStream>();
  // The streams take ownership below; these raw pointers stay valid only while x and y live.
  MemoryStream* a = first.get();
  MemoryStream* b = second.get();
  AesStream x("pw", std::move(first));
  AesStream y("pw", std::move(second));
  EXPECT_NE(x.Salt(), y.Salt());
  std::vector<uint8_t> page(8192, 7);
  x.SetPosition(0);
  x.Write(page.data(), 8192);
  y.SetPosition(0);
  y.Write(page.data(), 8192);
  // The encryption page is skipped, because the different salts in it would make the files differ
  // even if the encrypted pages were equal.
  EXPECT_NE(std::vector<uint8_t>(a->Bytes().begin() + 8192, a->Bytes().end()),
            std::vector<uint8_t>(b->Bytes().begin() + 8192, b->Bytes().end()));
}

// A given salt is only for a stream that is created: one that exists keeps the salt it stores,
// which is all a reader needs.
TEST(AesStreamTest, ANewStreamStoresTheGivenSaltAnExistingOneKeepsItsOwn) {
  FileSalt given;
  given.fill(0xA7);
  auto inner = std::make_unique<MemoryStream>();
  MemoryStream* memory = inner.get();
  std::vector<uint8_t> page(8192, 9);
  AesStream created("pw", std::move(inner), {}, given);
  EXPECT_EQ(created.Salt(), given);
  created.SetPosition(0);
  created.Write(page.data(), 8192);
  std::vector<uint8_t> bytes = memory->Bytes();
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(StoredSalt(bytes), given);

  FileSalt other;
  other.fill(0x3C);
  auto copy = std::make_unique<MemoryStream>();
  copy->Write(bytes.data(), static_cast<int>(bytes.size()));
  // Offers a salt that differs from the stored one. The page can be read back only if the key
  // comes from the stored salt, so the read below checks more than the getter does.
  AesStream reopened("pw", std::move(copy), {}, other);
  EXPECT_EQ(reopened.Salt(), given);
  std::vector<uint8_t> read(8192);
  reopened.SetPosition(0);
  ASSERT_EQ(reopened.Read(read.data(), 8192), 8192);
  EXPECT_EQ(read, page);
}

TEST(TempStreamTest, SpillsToAFileBeyondTheLimitAndDeletesIt) {
  std::string spilled;
  {
    TempStream stream({}, 8192 * 2);
    std::vector<uint8_t> page(8192, 3);
    stream.SetPosition(0);
    stream.Write(page.data(), 8192);
    EXPECT_TRUE(stream.InMemory());
    // Moving to 24576, past the limit of 16384, is enough to spill; no write is needed. The page
    // written earlier must be carried over into the file.
    stream.SetPosition(8192 * 3);
    EXPECT_FALSE(stream.InMemory());
    // The name is kept outside the scope, as the file must be gone once the stream is destroyed.
    spilled = stream.FileName();
    EXPECT_NE(spilled.find("dovuro_"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(spilled));
    std::vector<uint8_t> back(8192);
    stream.SetPosition(0);
    stream.Read(back.data(), 8192);
    EXPECT_EQ(back, page);
  }
  EXPECT_FALSE(std::filesystem::exists(spilled));
}

TEST(FileStreamTest, SecondWriterIsRefusedWithASharingViolation) {
  test_support::TempFolder folder;
  std::string path = (folder.Path() / "f").string();
  FileStream writer(path, FileMode::OpenOrCreate, true, false);
  try {
    FileStream second(path, FileMode::OpenOrCreate, true, false);
    FAIL() << "two writers";
  } catch (const IOException& e) {
    // The low 16 bits hold the Windows error code, and 32 is its sharing violation; the mask drops
    // whatever the upper bits carry.
    EXPECT_EQ(e.ErrorCode() & 0xFFFF, 32);
  }
  // Opened while the first writer still holds the file; an exception here would fail the test.
  FileStream reader(path, FileMode::OpenExisting, false, false);  // readers stay free
}

}  // namespace
}  // namespace docdb
