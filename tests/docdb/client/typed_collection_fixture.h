/*
 * A test talks to typed collections that sit on a recorder, which notes each query and hands it to
 * the real engine below. The recorder wraps the returned reader, so the number of values pulled
 * through it stays readable after the reader is gone. Reopening destroys the recorder, then the
 * engine, and builds both again on the same path, so stored rows survive while the recorded
 * queries start empty. The mapper and its count of made records belong to the fixture and outlast
 * a reopen. A collection taken before a reopen was given the old recorder, so take a new one
 * afterwards.
 */
#pragma once
// A real engine on a file in a fresh folder, reached through a pass-through engine that keeps
// every Query it is handed and counts the values its readers give back, and a mapper whose record
// factories count the records they make, so a test can see what reached the engine and how many
// records were materialised.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/engine/zolt_engine.h"
#include "tests/support/temp_folder.h"

namespace docdb::typed_test {

// The numbers are not the positions 0 and 1, so a mapper that stored a position would fail the
// test that deletes by the stored value 90.
enum class Role { User = 10, Admin = 90 };

struct Account {
  int32_t UID = 0;
  std::string Email;
  std::string Name;
  int32_t Age = 0;
  Role Level = Role::User;
  // Compares all five members, the id included, so one equality check on a read record also covers
  // the id that an insert wrote back.
  friend bool operator==(const Account&, const Account&) = default;
};

struct Ticket {  // an auto-id Guid key
  Guid UID;
  std::string Title;
};

struct Entry {  // an auto-id 64-bit key
  int64_t UID = 0;
  std::string Path;
};

struct Fixed {  // a key that the caller always gives
  int32_t UID = 0;
  std::string Name;
};

// The engine's own work, with each query recorded as the engine received it.
class RecordingEngine : public IZoltEngine {
 public:
  // Holds copies of the expression texts, not the Query itself: the builder shares that object and
  // swaps its select for the length of a count, so a later look at it would show something else.
  struct Seen {
    std::string collection;
    std::string select;
    std::vector<std::string> where;
    std::string order_by;  // empty without an order
    int32_t order = 0;
    int32_t offset = 0;
    int32_t limit = 0;
    std::shared_ptr<int> values;  // values its reader gave back so far
  };

  // Keeps a plain reference and owns nothing, so the inner engine must outlive this object.
  explicit RecordingEngine(IZoltEngine& inner) : inner_(inner) {}

  std::vector<Seen> queries;
  // When true, Query throws after recording, so a refused query still appears in the list.
  bool fail_queries = false;

  std::unique_ptr<IBsonDataReader> Query(const std::string& collection,
                                         std::shared_ptr<docdb::Query> query) override {
    // The select and each predicate are read without a null check, so a query must carry them;
    // only the order may be absent.
    Seen seen{collection,   query->Select->Source(), {},           {},
              query->Order, query->Offset,           query->Limit, std::make_shared<int>(0)};
    for (const BsonExpressionPtr& predicate : query->Where)
      seen.where.push_back(predicate->Source());
    if (query->OrderBy)
      seen.order_by = query->OrderBy->Source();
    // The copy in the list and the local one share a single counter, so what the reader adds later
    // shows in the recorded entry. Adding an entry may move the others, so a reference to an
    // element is good only until the next query.
    queries.push_back(seen);
    if (fail_queries)
      throw InvalidOperationException("query refused by the test");
    return std::make_unique<CountingReader>(inner_.Query(collection, query), seen.values);
  }

  bool BeginTrans() override { return inner_.BeginTrans(); }
  bool Commit() override { return inner_.Commit(); }
  bool Rollback() override { return inner_.Rollback(); }
  BsonValue Pragma(const std::string& name) override { return inner_.Pragma(name); }
  bool Pragma(const std::string& name, const BsonValue& value) override {
    return inner_.Pragma(name, value);
  }
  int Checkpoint() override { return inner_.Checkpoint(); }
  int64_t Rebuild(const RebuildOptions* options) override { return inner_.Rebuild(options); }
  // This and the other calls that follow are passed on unrecorded, with the generators moved
  // along; the list of queries therefore says nothing about writes.
  int Insert(const std::string& collection, Generator<BsonDocument> docs,
             BsonAutoId auto_id) override {
    return inner_.Insert(collection, std::move(docs), auto_id);
  }
  int Update(const std::string& collection, Generator<BsonDocument> docs) override {
    return inner_.Update(collection, std::move(docs));
  }
  int UpdateMany(const std::string& collection, BsonExpressionPtr transform,
                 BsonExpressionPtr predicate) override {
    return inner_.UpdateMany(collection, std::move(transform), std::move(predicate));
  }
  int Upsert(const std::string& collection, Generator<BsonDocument> docs,
             BsonAutoId auto_id) override {
    return inner_.Upsert(collection, std::move(docs), auto_id);
  }
  int Delete(const std::string& collection, Generator<BsonValue> ids) override {
    return inner_.Delete(collection, std::move(ids));
  }
  int DeleteMany(const std::string& collection, BsonExpressionPtr predicate) override {
    return inner_.DeleteMany(collection, std::move(predicate));
  }
  bool DropCollection(const std::string& name) override { return inner_.DropCollection(name); }
  bool RenameCollection(const std::string& name, const std::string& new_name) override {
    return inner_.RenameCollection(name, new_name);
  }
  bool DropIndex(const std::string& collection, const std::string& name) override {
    return inner_.DropIndex(collection, name);
  }
  bool EnsureIndex(const std::string& collection, const std::string& name,
                   BsonExpressionPtr expression, bool unique) override {
    return inner_.EnsureIndex(collection, name, std::move(expression), unique);
  }
  void Dispose() override { inner_.Dispose(); }

 private:
  // Counts only reads that deliver a value: a query with 3 rows that is read to its end makes 4
  // calls and leaves the counter at 3.
  class CountingReader : public IBsonDataReader {
   public:
    CountingReader(std::unique_ptr<IBsonDataReader> inner, std::shared_ptr<int> values)
        : inner_(std::move(inner)), values_(std::move(values)) {}
    bool Read() override {
      bool has = inner_->Read();
      *values_ += has ? 1 : 0;
      return has;
    }
    const BsonValue& Current() const override { return inner_->Current(); }
    const std::string& Collection() const override { return inner_->Collection(); }
    bool HasValues() const override { return inner_->HasValues(); }

   private:
    std::unique_ptr<IBsonDataReader> inner_;
    // Shared with the recorded entry, because a test looks at the count after the reader has been
    // destroyed.
    std::shared_ptr<int> values_;
  };

  IZoltEngine& inner_;
};

class TypedCollectionFixture : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the folder exists when Open asks for its path.
  TypedCollectionFixture() {
    Open();
    // Level is stored as 10 or 90, which lets a test compare the field with a plain number.
    mapper.EnumsAsIntegers = true;
    // Only this factory adds to the count; tickets, entries and fixed rows are made uncounted. It
    // captures the fixture, whose member the mapper is, so the pointer stays good for the mapper's
    // life.
    mapper.RegisterEntity<Account>(
        [this] {
          ++made;
          return Account{};
        },
        [](EntityMappingBuilder<Account>& b) {
          b.Id("UID", &Account::UID)
              .Member("Email", &Account::Email)
              .Member("Name", &Account::Name)
              .Member("Age", &Account::Age)
              .Enum("Level", &Account::Level);
        });
    mapper.RegisterEntity<Ticket>([] { return Ticket{}; },
                                  [](EntityMappingBuilder<Ticket>& b) {
                                    b.Id("UID", &Ticket::UID).Member("Title", &Ticket::Title);
                                  });
    mapper.RegisterEntity<Entry>([] { return Entry{}; },
                                 [](EntityMappingBuilder<Entry>& b) {
                                   b.Id("UID", &Entry::UID).Member("Path", &Entry::Path);
                                 });
    mapper.RegisterEntity<Fixed>([] { return Fixed{}; },
                                 [](EntityMappingBuilder<Fixed>& b) {
                                   // The false leaves out the auto-id mark, so a 0 in this key is
                                   // stored as given and not replaced by a new id.
                                   b.Id("UID", &Fixed::UID, false).Member("Name", &Fixed::Name);
                                 });
  }

  // Closes the file (when open) and opens it again.
  void Open() {
    // The recorder refers to the engine, so it goes first; the old engine must then be gone before
    // a new one opens the same file.
    recorder.reset();
    engine.reset();
    EngineSettings settings;
    settings.Filename = (folder.Path() / "typed.db9").string();
    engine = std::make_unique<ZoltEngine>(settings);
    recorder = std::make_unique<RecordingEngine>(*engine);
  }

  ZoltCollection<Account> Accounts() { return ZoltCollection<Account>(*recorder, mapper); }

  // Accounts a0@x.org ... with Age i and Name "n" + (i mod 7), inserted in one bulk insert.
  std::vector<Account> InsertAccounts(int count) {
    // With a count of 20 in a fresh file, the records get ids 1 to 20 and ages 0 to 19, so the id
    // is the age plus 1. Every fifth is an Admin: ages 0, 5, 10 and 15. Names repeat after seven,
    // so ages 1, 8 and 15 are all "n1".
    std::vector<Account> accounts;
    for (int i = 0; i < count; ++i)
      accounts.push_back({0, "a" + std::to_string(i) + "@x.org", "n" + std::to_string(i % 7), i,
                          i % 5 == 0 ? Role::Admin : Role::User});
    ZoltCollection<Account> collection = Accounts();
    EXPECT_EQ(collection.InsertBulk(accounts), count);
    // The bulk insert has written the new ids into these records, so they can be compared directly
    // with what is read back.
    return accounts;
  }

  // Members are destroyed from the last to the first, so the recorder goes before the engine it
  // refers to, and the engine closes before the folder is removed.
  test_support::TempFolder folder;
  std::unique_ptr<ZoltEngine> engine;
  std::unique_ptr<RecordingEngine> recorder;
  BsonMapper mapper;
  int made = 0;  // Account records made by the mapper
};

using X = Expr<Account>;

// The selector x => x.member == value.
template <class M, class V>
auto FieldIs(M Account::*member, V value) {
  // The lambda copies the member pointer and the value, so it holds no reference to this
  // function's parameters.
  return MakeSelector<Account>([=](X x) { return x[member] == value; });
}

}  // namespace docdb::typed_test
