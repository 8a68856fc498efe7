// Splitting a Drive file version's key into file id and version, and its agreement with the key
// the records compute and the key the engine computes from a stored document.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/drive_version_key.h"
#include "docdb/client/zolt_database.h"
#include "docdb/document/bson_expression.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// A version key is the file id followed directly by the version wrapped as {"$numberLong":"..."}.
// The tests first run the parser over literal keys, good and bad, and then check that
// FileVersionKey and the engine's own evaluation of "$.FileId + $.Version" produce keys it reads
// back exactly. Both of those checks go through one list of versions around zero and the 64-bit
// limits. The engine test also depends on the order of that list, because it matches stored
// documents to versions by position.
constexpr int64_t kDriveKeyMinVersion = std::numeric_limits<int64_t>::min();
constexpr int64_t kDriveKeyMaxVersion = std::numeric_limits<int64_t>::max();

// file_id and version are what the output arguments must hold after the call, for refused keys as
// well.
struct DriveKeyCase {
  const char* key;
  bool parsed;
  const char* file_id;
  int64_t version;
};

TEST(DriveVersionKeyTest, ParsesWellFormedKeysAndRefusesTheRest) {
  // Refusals come in two kinds. If the wrapper is missing, unclosed or empty, the id comes back
  // empty; if the wrapper is whole but its text is no 64-bit number, the id is still given and
  // only the version is 0. So "12"x before the brace yields "", while "1x" yields "abc". One past
  // either limit is refused, not wrapped round.
  const DriveKeyCase cases[] = {
      {R"(abc{"$numberLong":"12"})", true, "abc", 12},
      {R"(abc{"$numberLong":" 12 "})", true, "abc", 12},
      {"abc{\"$numberLong\":\"\t7\n\"}", true, "abc", 7},
      {R"(abc{"$numberLong":"+12"})", true, "abc", 12},
      {R"(abc{"$numberLong":"-12"})", true, "abc", -12},
      {R"(abc{"$numberLong":"12"}tail)", true, "abc", 12},
      {R"(a{"$numberLong":"1"}b{"$numberLong":"2"})", true, "a", 1},
      {R"(a b{"$numberLong":"-9223372036854775808"})", true, "a b", kDriveKeyMinVersion},
      {R"(x{"$numberLong":"9223372036854775807"})", true, "x", kDriveKeyMaxVersion},
      {"", false, "", 0},
      {"abc", false, "", 0},
      {R"({"$numberLong":"12"})", false, "", 0},
      {R"(abc{"$numberLong":""})", false, "", 0},
      {R"(abc{"$numberLong":"12)", false, "", 0},
      {R"(abc{"$numberLong":"12"x)", false, "", 0},
      {R"(abc{"$numberLong":"x1"})", false, "abc", 0},
      {R"(abc{"$numberLong":"1x"})", false, "abc", 0},
      {R"(abc{"$numberLong":"1 2"})", false, "abc", 0},
      {R"(abc{"$numberLong":"+-1"})", false, "abc", 0},
      {R"(abc{"$numberLong":"- 1"})", false, "abc", 0},
      {R"(abc{"$numberLong":" "})", false, "abc", 0},
      {R"(abc{"$numberLong":"9223372036854775808"})", false, "abc", 0},
      {R"(abc{"$numberLong":"-9223372036854775809"})", false, "abc", 0},
      {R"(abc{"$numberLong":"1.5"})", false, "abc", 0},
      {R"(abc{"$numberlong":"12"})", false, "", 0},
  };
  for (const DriveKeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // No case expects "stale" or 99, so a parser that returned without setting its outputs would
    // fail.
    std::string file_id = "stale";
    int64_t version = 99;
    EXPECT_EQ(TryParseDriveVersionKey(c.key, file_id, version), c.parsed);
    EXPECT_EQ(file_id, c.file_id);
    EXPECT_EQ(version, c.version);
  }
}

const std::vector<int64_t> kDriveKeyExtremeVersions = {
    kDriveKeyMinVersion,     kDriveKeyMinVersion + 1, -1, 0, 1, 12,
    kDriveKeyMaxVersion - 1, kDriveKeyMaxVersion};

TEST(DriveVersionKeyTest, RecordKeysOfEveryVersionRoundTrip) {
  for (int64_t version : kDriveKeyExtremeVersions) {
    SCOPED_TRACE(version);
    // The id contains a minus sign itself, which must not be mixed up with the sign of the
    // version.
    std::string key = FileVersionKey(std::string("1AbC-_x"), version);
    std::string file_id;
    int64_t parsed = 0;
    ASSERT_TRUE(TryParseDriveVersionKey(key, file_id, parsed));
    EXPECT_EQ(file_id, "1AbC-_x");
    EXPECT_EQ(parsed, version);
  }
}

class DriveVersionKeyEngineTest : public fixtures::CatalogueTest {};

TEST_F(DriveVersionKeyEngineTest, TheEngineComputesTheSameKeyFromAStoredDocument) {
  docdb::EngineSettings settings;
  settings.Filename = (RootPath() / "drives.db9").string();
  docdb::ZoltDatabase db(settings, docdb::ConnectionType::Direct);
  auto files = db.GetCollection<BackupFile>();
  for (int64_t version : kDriveKeyExtremeVersions) {
    BackupFile file;
    // Every document has the same FileId, so the version alone must tell the keys apart. The two
    // largest versions would become equal if they passed through a double on the way.
    file.FileId = "f";
    file.Version = version;
    files.Insert(file);
  }
  auto key_of = docdb::BsonExpression::Create("$.FileId + $.Version");
  // This opens the same collection as plain documents, so the expression works on the stored
  // fields and not on a BackupFile.
  auto raw = db.GetCollection<docdb::BsonDocument>(files.Name());
  size_t seen = 0;
  for (const docdb::BsonDocument& stored : raw.FindAll()) {
    // The lookup by position holds only while FindAll returns documents in the order they were
    // inserted. Should there be more documents than versions, at() throws.
    int64_t version = kDriveKeyExtremeVersions.at(seen++);
    SCOPED_TRACE(version);
    docdb::BsonValue key = key_of->ExecuteScalar(stored);
    ASSERT_TRUE(key.IsString());
    EXPECT_EQ(key.AsString(), FileVersionKey(std::string("f"), version));
    std::string file_id;
    int64_t parsed = 0;
    ASSERT_TRUE(TryParseDriveVersionKey(key.AsString(), file_id, parsed));
    EXPECT_EQ(parsed, version);
    EXPECT_EQ(files.Count(docdb::BsonExpression::Create("$.FileId + $.Version = @0",
                                                        {docdb::BsonValue(key.AsString())})),
              1)
        << "the engine finds the version by the key the record computes";
  }
  // Without this check, a FindAll that returned nothing would skip the loop and the test would
  // pass.
  EXPECT_EQ(seen, kDriveKeyExtremeVersions.size());
}

}  // namespace
}  // namespace catalogue
