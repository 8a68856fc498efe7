// Registering the stored record types: every type once, on a mapper of its own here, and a
// second registration refused at the first type, as start-up relies on.
#include "catalogue/dovu_ro_aot_mappings.h"

#include <gtest/gtest.h>

#include "catalogue/domain_info.h"
#include "catalogue/restore_task.h"
#include "catalogue/snapshot_tasks.h"
#include "docdb/client/entity_mapping_builder.h"
#include "docdb/document/platform_errors.h"

namespace catalogue {
namespace {

TEST(DovuRoAotMappingsTest, RegistersEveryTypeOnceAndRefusesNoMapper) {
  try {
    DovuRoAotMappings::Register(nullptr);
    FAIL() << "no mapper accepted";
  } catch (const docdb::ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "mapper");
  }

  docdb::BsonMapper mapper;
  DovuRoAotMappings::Register(&mapper);
  EXPECT_EQ(mapper.CollectionName<DomainInfo>(), "DomainInfo");
  EXPECT_EQ(mapper.CollectionName<SnapshotTasks>(), "SnapshotTasks");
  EXPECT_EQ(mapper.GetEntityMapper<SnapshotTasks>().Members.size(), 8u);

  try {
    DovuRoAotMappings::Register(&mapper);
    FAIL() << "registered twice";
  } catch (const docdb::InvalidOperationException& e) {
    // The first type registered is the embedded restore source.
    EXPECT_NE(std::string(e.what()).find("RestoreFrom is already registered."), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace catalogue
