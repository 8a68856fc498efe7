// Data object names of Drive versions: the replaced characters, the left padding of short ids
// before the folder parts are taken, and the ids that must never become a name.
#include "backup/drive_object_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace backup {
namespace {

TEST(DriveObjectNameTest, KeysAndNames) {
  struct Case {
    std::string id;
    int64_t version;
    std::optional<std::string> name;
  } cases[] = {
      {"a", 1, "u/drives/_a/__/___a_1"},
      {"ab", 3, "u/drives/ab/__/__ab_3"},
      {"abc", 0, "u/drives/bc/_a/_abc_0"},
      {"a+b", 7, "u/drives/_b/_a/_a_b_7"},
      {"Qx9z", 12, "u/drives/9z/Qx/Qx9z_12"},
      {"1AbC-_dQx9z", 9007199254740993, "u/drives/9z/Qx/1AbC-_dQx9z_9007199254740993"},
      {"a\\b/c\"d'e+f", 2, "u/drives/_f/_e/a_b_c_d_e_f_2"},
      {"/", 1, "u/drives/__/__/_____1"},
      {"..", 1, std::nullopt},
      {"a.b", 1, std::nullopt},
      {"a b", 1, std::nullopt},
      {"a\nb", 1, std::nullopt},
      {"a%2F", 1, std::nullopt},
      {"\xc3\xa9t\xc3\xa9", 1, std::nullopt},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriveObjectName("u/drives", c.id, c.version), c.name) << c.id;
    EXPECT_EQ(DriveObjectKey(c.id).has_value(), c.name.has_value()) << c.id;
  }
  EXPECT_EQ(DriveObjectKey("a+b"), "_a_b");
  EXPECT_EQ(UnsafeDriveIdMessage("a\n.."), "Unsafe file id, not stored: #a?..");
}

}  // namespace
}  // namespace backup
