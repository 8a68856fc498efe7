// Registrations and the id rules of inserts: refused registrations leave nothing behind, and an
// empty auto-id is cleared for the engine and the assigned id written back, alone and in bulk.
#include "docdb/client/entity_mapper.h"

#include <gtest/gtest.h>

#include "docdb/client/mapped_documents.h"
#include "docdb/engine/zolt_engine.h"
#include "mapper_records.h"

namespace docdb {
namespace {

using namespace mapper_test;

// GoogleTest builds a new fixture for each test, so every test gets its own mapper with the
// registrations of RegisterAll, and what one test registers cannot reach another.
class EntityMapperTest : public ::testing::Test {
 protected:
  EntityMapperTest() { RegisterAll(mapper); }
  static EngineSettings Memory() {
    EngineSettings settings;
    settings.Filename = ":memory:";
    return settings;
  }
  BsonMapper mapper;
};

TEST_F(EntityMapperTest, AutoIdKindFollowsTheIdType) {
  // ObjectId is passed in each call, so Int32, Int64 and Guid can only come from the type of the
  // id member.
  EXPECT_EQ(mapper.GetEntityMapper<Sample>().AutoIdKind(BsonAutoId::ObjectId), BsonAutoId::Int32);
  EXPECT_EQ(mapper.GetEntityMapper<Counter>().AutoIdKind(BsonAutoId::ObjectId), BsonAutoId::Int64);
  EXPECT_EQ(mapper.GetEntityMapper<Keyed>().AutoIdKind(BsonAutoId::ObjectId), BsonAutoId::Guid);
  EXPECT_EQ(mapper.GetEntityMapper<Owner>().AutoIdKind(BsonAutoId::ObjectId), BsonAutoId::ObjectId);
}

TEST_F(EntityMapperTest, SingleInsertWritesTheAssignedIdBack) {
  ZoltEngine engine(Memory());
  const EntityMapper& entity = mapper.GetEntityMapper<Counter>();
  BsonAutoId kind = entity.AutoIdKind(BsonAutoId::ObjectId);
  // Each round starts from a record with id 0, and the engine's sequence gives 1 and then 2. The
  // order matters: map, remove the empty id, insert, write back.
  for (int64_t expected : {1, 2}) {
    Counter record{0, "/a"};
    BsonDocument document = mapper.ToDocument(record);
    // Without this step the 0 would reach the engine as an id chosen by the caller, and none would
    // be assigned.
    ASSERT_TRUE(entity.RemoveEmptyId(document, kind));
    // The generator takes its document by value, yet WriteBackId finds the assigned id in the
    // outer `document`. The test therefore relies on copies of a BsonDocument sharing their
    // fields.
    engine.Insert("Counter", [](BsonDocument d) -> Generator<BsonDocument> { co_yield d; }(document),
                  kind);
    entity.WriteBackId(record, document, mapper);
    EXPECT_EQ(record.UID, expected);
  }
  // An id that is not empty stays in the document, so the engine would store the record under 50.
  Counter kept{50, "/b"};
  BsonDocument document = mapper.ToDocument(kept);
  EXPECT_FALSE(entity.RemoveEmptyId(document, kind));
  EXPECT_EQ(document["_id"], BsonValue(int64_t{50}));
}

TEST_F(EntityMapperTest, BulkInsertWritesEveryAssignedIdBack) {
  ZoltEngine engine(Memory());
  std::vector<Sample> records(3);
  records[1].UID = 10;  // kept; the sequence continues after it
  BsonAutoId kind = mapper.GetEntityMapper<Sample>().AutoIdKind(BsonAutoId::ObjectId);
  // The records are mapped and given their ids as the engine draws the documents. The first gets
  // 1, the second brings its own 10, and the third gets 11, so the engine must take them in the
  // order of the vector.
  EXPECT_EQ(engine.Insert("Sample", MapRecordsForInsert<Sample>(mapper, kind, records), kind), 3);
  EXPECT_EQ(records[0].UID, 1);
  EXPECT_EQ(records[1].UID, 10);
  EXPECT_EQ(records[2].UID, 11);

  std::vector<Keyed> keyed(2);
  kind = mapper.GetEntityMapper<Keyed>().AutoIdKind(BsonAutoId::ObjectId);
  EXPECT_EQ(engine.Insert("Keyed", MapRecordsForInsert<Keyed>(mapper, kind, keyed), kind), 2);
  // Generated Guids have no predictable value, so the test asks only that the first is set and
  // differs from the second.
  EXPECT_NE(keyed[0].UID, Guid::Empty());
  EXPECT_NE(keyed[0].UID, keyed[1].UID);
}

TEST_F(EntityMapperTest, IdOfAnotherKindIsNeitherEmptyNorWrittenBack) {
  const EntityMapper& entity = mapper.GetEntityMapper<Counter>();
  BsonDocument document{{"_id", 0}, {"Path", "p"}};  // Int32 0 for an Int64 key
  // Emptiness is judged by kind as well as value: an Int32 0 is not the empty Int64, so nothing is
  // removed.
  EXPECT_FALSE(entity.RemoveEmptyId(document, BsonAutoId::Int64));
  Counter record;
  // The stored Int32 is not widened to the Int64 key; a mismatch throws.
  EXPECT_THROW(entity.WriteBackId(record, document, mapper), InvalidCastException);
  Owner other;
  // `entity` maps Counter, and an Owner record handed to it is refused too.
  EXPECT_THROW(entity.WriteBackId(other, document, mapper), InvalidCastException);
}

TEST_F(EntityMapperTest, RefusedRegistrationsLeaveTheTableUnchanged) {
  bool configured = false;
  try {
    mapper.RegisterEntity<Owner>([] { return Owner{}; }, [&](EntityMappingBuilder<Owner>&) {
      // The flag shows that the callback runs before the duplicate is refused, so a refused
      // registration can still have side effects in the caller's code.
      configured = true;
    });
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_EQ(std::string(e.what()), "Type docdb::mapper_test::Owner is already registered.");
  }
  EXPECT_TRUE(configured);
  // The callback above adds no members, so a replaced mapping would hold none instead of two.
  EXPECT_EQ(mapper.GetEntityMapper<Owner>().Members.size(), 2u);  // the first mapping stays

  struct City {
    std::string A, B;
  };
  // Returns the message of the refusal, or "" when the registration succeeds, which matches none
  // of the texts expected below. Each call uses City again, so a refusal that left City behind
  // would make the next one fail with "already registered" instead.
  auto field_error = [&](auto configure) -> std::string {
    try {
      mapper.RegisterEntity<City>([] { return City{}; }, configure);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(field_error([](EntityMappingBuilder<City>& b) {
              // Field names are compared without regard to case, and the message quotes the later
              // spelling.
              b.Member("A", &City::A, "City").Member("B", &City::B, "city");
            }),
            "Field 'city' is already registered for " + TypeOf<City>().full_name + ".");
  EXPECT_EQ(field_error([](EntityMappingBuilder<City>& b) {
              b.Member("A", &City::A, "_ID").Member("B", &City::B, "_id");
            }),
            "Field '_id' is already registered for " + TypeOf<City>().full_name + ".");
  // A name made only of blanks is reported as if it were null.
  EXPECT_EQ(field_error([](EntityMappingBuilder<City>& b) { b.Member("A", &City::A, "   "); }),
            "Value cannot be null. (Parameter 'fieldName')");
  EXPECT_EQ(field_error([](EntityMappingBuilder<City>& b) {
              b.EnumMember<UserRole>("R", "R", nullptr, nullptr, nullptr, nullptr, true);
            }),
            "Value cannot be null. (Parameter 'serialize')");
  EXPECT_EQ(field_error([](EntityMappingBuilder<City>& b) {
              // Several functions are null here, and the message names `add`.
              b.CollectionMember<std::vector<int32_t>, int32_t>("L", "L", nullptr, nullptr,
                                                                 [] { return std::vector<int32_t>{}; },
                                                                 nullptr, true);
            }),
            "Value cannot be null. (Parameter 'add')");
  EXPECT_THROW(mapper.GetEntityMapper<City>(), InvalidOperationException);
  EXPECT_THROW(mapper.RegisterEntity<City>(nullptr, [](EntityMappingBuilder<City>&) {}),
               ArgumentNullException);

  // The same type now registers, which shows that the five refusals and the null factory left
  // nothing in its way.
  mapper.RegisterEntity<City>([] { return City{}; }, [](EntityMappingBuilder<City>& b) {
    // "_ID" clashes with "_id" as a duplicate, as shown above, but does not make the member an id.
    b.Member("A", &City::A, "_ID");
  });
  EXPECT_EQ(mapper.GetEntityMapper<City>().Id(), nullptr);  // only "_id" exactly is the id
}

TEST(BsonMapperConstructionTest, FactoriesAndBindersAreRefused) {
  EXPECT_THROW(BsonMapper([](const MapperType&) { return std::shared_ptr<void>(); }),
               NotSupportedException);
  // The binder adds nothing of its own: passing one at all is what the constructor refuses.
  struct Binder : ITypeNameBinder {};
  EXPECT_THROW(BsonMapper(nullptr, std::make_shared<Binder>()), NotSupportedException);
  // The collection takes the bare type name, without the namespaces seen in the registration
  // error.
  EXPECT_EQ(BsonMapper::Global().CollectionName<mapper_test::Owner>(), "Owner");
}

}  // namespace
}  // namespace docdb
