// Test binaries that open catalogue files register the stored record types first, once, as
// start-up registers them before any catalogue file is opened.
#include <gtest/gtest.h>

#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"

namespace host {
namespace {

class StoredRecordMappings : public ::testing::Environment {
 public:
  void SetUp() override {
    docdb::BsonMapper& mapper = docdb::BsonMapper::Global();
    mapper.EnumsAsIntegers = true;
    catalogue::DovuRoAotMappings::Register(&mapper);
  }
};

[[maybe_unused]] ::testing::Environment* const kStoredRecordMappings =
    ::testing::AddGlobalTestEnvironment(new StoredRecordMappings);

}  // namespace
}  // namespace host
