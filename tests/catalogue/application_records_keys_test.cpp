// The computed keys of file versions and snapshot entries, the snapshot entry's copies, and the
// ids the engine assigns on a real file to records inserted without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/snapshot_contact.h"
#include "catalogue/snapshot_log.h"
#include "catalogue/snapshot_tasks.h"
#include "docdb/client/zolt_database.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using docdb::BsonDocument;

// Checks the text keys that records build from their own members, the copies a snapshot entry
// makes of itself, and the ids that Insert writes back into a record. The key and copy tests work
// on records in memory. The id tests share a fixture that names one file under RootPath(), insert
// through typed collections, and then read the same collections as raw documents to see what was
// really stored.
TEST(ApplicationRecordsUniqueIndexedTest, FileVersionKeyIsTheIdFollowedByTheLongForm) {
  BackupFile file;
  file.FileId = "abc";
  file.Version = 12;
  EXPECT_EQ(file.UniqueIndexed(), "abc{\"$numberLong\":\"12\"}");
  // 3 characters of id and 20 of the number's long form, braces and quotes included, with no
  // separator between them.
  EXPECT_EQ(file.UniqueIndexed().size(), 23u);

  BackupTeamFile team;
  team.FileId = "abc";
  team.Version = 12;
  BackupFileSnapshot entry;
  entry.FileId = "abc";
  entry.Version = 12;
  EXPECT_EQ(team.UniqueIndexed(), file.UniqueIndexed());
  EXPECT_EQ(entry.UniqueIndexed(), file.UniqueIndexed()) << "a snapshot entry finds its version";

  entry.FileId.reset();
  // Beyond the 32-bit range, so a version narrowed on its way into the key would show. The absent
  // id adds nothing, not even a placeholder.
  entry.Version = -9'000'000'000;
  EXPECT_EQ(entry.UniqueIndexed(), "{\"$numberLong\":\"-9000000000\"}");
}

TEST(ApplicationRecordsUniqueIndexedTest, SnapshotKeysRunTheirPartsTogether) {
  SnapshotCalendarEvent event;
  event.ParentId = "primary";
  event.Id = "evt42";
  event.Etag = "\"3391\"";
  event.Summary = "not part of the key";
  // Parent, id and etag in that order; the quotes that belong to the etag stay in the key
  // unescaped.
  EXPECT_EQ(event.UniqueIndexed(), "primaryevt42\"3391\"");

  SnapshotTasks task;
  task.ParentId = "list";
  task.Etag = "e";
  // Set only to show that it stays out of the key, as Summary does above.
  task.status = "completed";
  EXPECT_EQ(task.UniqueIndexed(), "liste") << "an absent part counts as empty";

  SnapshotContact contact;
  contact.ResourceName = "people/c1";
  contact.Etag = "%Eg==";
  contact.DisplayName = "Bo";
  EXPECT_EQ(contact.UniqueIndexed(), "people/c1%Eg==");
  EXPECT_EQ(SnapshotContact().UniqueIndexed(), "");
}

TEST(ApplicationRecordsUniqueIndexedTest, CloneIntoAFolderLeavesTheOriginal) {
  BackupFileSnapshot entry;
  entry.UID = 4;
  entry.FolderId = "old";
  entry.FileId = "f";
  entry.Version = 2;
  entry.Name = "n";
  entry.IsStarred = true;
  entry.IsSharedWithMe = true;

  BackupFileSnapshot moved = entry.Clone("new");
  EXPECT_EQ(moved.FolderId, "new");
  EXPECT_EQ(entry.FolderId, "old");
  // Takes the record by value, so clearing the folder touches neither moved nor entry. With the
  // one intended difference gone, the stored forms have to be equal.
  auto json = [](BackupFileSnapshot value) {
    value.FolderId.reset();
    return fixtures::StoredJson(value);
  };
  EXPECT_EQ(json(moved), json(entry)) << "every other member copied";

  BackupFileSnapshot copy = entry.Clone();
  EXPECT_EQ(fixtures::StoredJson(copy), fixtures::StoredJson(entry));
  // A change to the copy must not reach the source.
  copy.Name = "changed";
  EXPECT_EQ(entry.Name, "n");
}

class ApplicationRecordsAutoIdTest : public fixtures::CatalogueTest {
 protected:
  docdb::EngineSettings Settings() const {
    docdb::EngineSettings settings;
    settings.Filename = (RootPath() / "snapshots.db9").string();
    return settings;
  }

  // Reads the collection that belongs to T as plain documents, so that field names and number
  // types are seen as stored and not as the mapper would turn them back.
  template <class T>
  static std::vector<BsonDocument> StoredDocuments(docdb::ZoltDatabase& db) {
    std::vector<BsonDocument> documents;
    auto raw = db.GetCollection<BsonDocument>(docdb::BsonMapper::Global().CollectionName<T>());
    for (BsonDocument document : raw.FindAll())
      documents.push_back(std::move(document));
    return documents;
  }
};

TEST_F(ApplicationRecordsAutoIdTest, InsertWithoutAnIdTakesTheNextNumberAndKeepsAGivenOne) {
  {
    // Lives in its own block, so it is destroyed before the second database opens the same file.
    docdb::ZoltDatabase db(Settings(), docdb::ConnectionType::Direct);
    auto logs = db.GetCollection<SnapshotLog>();
    EXPECT_EQ(logs.Name(), "SnapshotLog");
    SnapshotLog first;
    first.SnapshotId = 20240309;
    logs.Insert(first);
    EXPECT_EQ(first.SID, 1);
    SnapshotLog second;
    second.SnapshotId = 20240310;
    logs.Insert(second);
    EXPECT_EQ(second.SID, 2);
    SnapshotLog given;
    // An id that is already set is kept, although the sequence would have reached 3 here.
    given.SID = 40;
    given.SnapshotId = 20240311;
    logs.Insert(given);
    EXPECT_EQ(given.SID, 40);
  }
  docdb::ZoltDatabase db(Settings(), docdb::ConnectionType::Direct);
  std::vector<BsonDocument> stored = StoredDocuments<SnapshotLog>(db);
  ASSERT_EQ(stored.size(), 3u);
  const std::vector<int32_t> ids = {1, 2, 40};
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    // The member SID is stored under "_id"; no field called SID appears beside it.
    EXPECT_EQ(stored[i].Keys(), (std::vector<std::string>{"_id", "SnapshotId"}));
    ASSERT_TRUE(stored[i]["_id"].IsInt32());
    EXPECT_EQ(stored[i]["_id"].AsInt32(), ids[i]);
    ASSERT_TRUE(stored[i]["SnapshotId"].IsInt32());
    // The records were inserted with ascending ids and snapshot numbers, so one index serves both:
    // i = 2 expects id 40 and 20240311.
    EXPECT_EQ(stored[i]["SnapshotId"].AsInt32(), 20240309 + static_cast<int32_t>(i));
  }
}

TEST_F(ApplicationRecordsAutoIdTest, InheritedIdsAreWrittenBackIntoTheDerivedRecord) {
  docdb::ZoltDatabase db(Settings(), docdb::ConnectionType::Direct);
  auto files = db.GetCollection<BackupTeamFile>();
  EXPECT_EQ(files.Name(), "BackupTeamFile");
  BackupTeamFile file;
  file.FileId = "f";
  files.Insert(file);
  // Insert sets the id in the caller's own object, so no second read is needed to learn it.
  EXPECT_EQ(file.UID, 1);
  auto logs = db.GetCollection<TeamSnapshotLog>();
  TeamSnapshotLog log;
  logs.Insert(log);
  EXPECT_EQ(log.SID, 1) << "each collection has its own sequence";
  std::vector<BsonDocument> stored = StoredDocuments<BackupTeamFile>(db);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["_id"].AsInt32(), 1);
  EXPECT_EQ(stored[0]["FileId"].AsString(), "f");
}

}  // namespace
}  // namespace catalogue
