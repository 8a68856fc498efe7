// Records inserted into a real database file: an id of 0 is replaced by the collection's next
// number and written back into the record (Int64 for the local index, Int32 elsewhere), a
// non-zero id is kept.
#include <gtest/gtest.h>

#include <set>

#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/backup_shared_drive.h"
#include "catalogue/domain_info.h"
#include "catalogue/local_index_file.h"
#include "catalogue/restore_job_domain.h"
#include "docdb/client/zolt_database.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

class StoredRecordAutoIdTest : public fixtures::CatalogueTest {
 protected:
  docdb::ConnectionString Options() const {
    docdb::ConnectionString options;
    options.Filename = (RootPath() / "ids.db9").string();
    options.Connection = docdb::ConnectionType::Direct;
    return options;
  }

  // The stored `_id`s of a collection, read without the mapper.
  std::vector<docdb::BsonValue> StoredIds(docdb::ZoltDatabase& db, const std::string& name) {
    std::vector<docdb::BsonValue> ids;
    auto reader = db.Execute("SELECT $ FROM " + name);
    while (reader->Read())
      ids.push_back(reader->Current()["_id"]);
    return ids;
  }

  // Inserts a record with id 0 and one with `kept`; the first gets a fresh number back.
  template <class T, class Id>
  void ExpectIdsOf(Id T::*id, Id kept) {
    SCOPED_TRACE(docdb::BsonMapper::Global().CollectionName<T>());
    docdb::ZoltDatabase db(Options());
    auto collection = db.GetCollection<T>();
    T fixed;
    fixed.*id = kept;
    collection.Insert(fixed);
    EXPECT_EQ(fixed.*id, kept);
    T fresh;
    collection.Insert(fresh);
    EXPECT_NE(fresh.*id, 0);
    EXPECT_NE(fresh.*id, kept);
    ASSERT_TRUE(collection.FindById(docdb::BsonValue(fresh.*id)).has_value())
        << "the number written back is the stored one";
    for (const docdb::BsonValue& stored : StoredIds(db, collection.Name())) {
      if constexpr (sizeof(Id) == 8)
        EXPECT_TRUE(stored.IsInt64());
      else
        EXPECT_TRUE(stored.IsInt32());
    }
  }
};

TEST_F(StoredRecordAutoIdTest, AnIdOfZeroGetsTheNextNumberAndANonZeroIdIsKept) {
  ExpectIdsOf(&DomainInfo::UID, 50);
  ExpectIdsOf(&LocalIndexFile::UID, int64_t{5'000'000'000});
  ExpectIdsOf(&BackupHistoryDomain::BID, 3);
  ExpectIdsOf(&BackupSharedDrive::UTID, 8);
  ExpectIdsOf(&RestoreJobDomain::TID, 2);
}

TEST_F(StoredRecordAutoIdTest, SuccessiveInsertsCountUpFromOne) {
  docdb::ZoltDatabase db(Options());
  auto files = db.GetCollection<LocalIndexFile>();
  LocalIndexFile first, second;
  files.Insert(first);
  files.Insert(second);
  EXPECT_EQ(first.UID, 1);
  EXPECT_EQ(second.UID, 2);
}

TEST_F(StoredRecordAutoIdTest, ABulkInsertWritesEveryNewIdBack) {
  docdb::ZoltDatabase db(Options());
  auto errors = db.GetCollection<BackupHistoryError>();
  std::vector<BackupHistoryError> rows(3);
  EXPECT_EQ(errors.InsertBulk(rows), 3);
  std::set<int32_t> ids;
  for (const BackupHistoryError& row : rows)
    ids.insert(row.UID);
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace catalogue
