/*
 * Checks that the core document headers compile together in one unit, and that the type name
 * lookup gives a member's name, or the plain number for a value that has none.
 */
#include <gtest/gtest.h>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_type.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/buffer_slice.h"
#include "docdb/document/collation.h"
#include "docdb/document/constants.h"
#include "docdb/document/object_id.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/try_catch.h"
#include "docdb/document/zolt_exception.h"

TEST(BsonTypeTest, NamesAreTheMemberNames) {
  EXPECT_EQ(docdb::BsonTypeName(docdb::BsonType::DateTime), "DateTime");
  EXPECT_EQ(docdb::BsonTypeName(static_cast<docdb::BsonType>(15)), "15");
}
