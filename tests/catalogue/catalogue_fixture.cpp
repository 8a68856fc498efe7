#include "tests/catalogue/catalogue_fixture.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/corpus.h"

namespace catalogue::fixtures {

void EnsureMappings() {
  static std::once_flag once;
  std::call_once(once, [] {
    docdb::BsonMapper& mapper = docdb::BsonMapper::Global();
    mapper.EnumsAsIntegers = true;
    DovuRoAotMappings::Register(&mapper);
  });
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  std::filesystem::path path =
      test_support::SourcePath("tests/catalogue/golden") / (name + ".json");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const char* write = std::getenv("RAROZURID_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
      std::ofstream(path, std::ios::binary) << actual;
      ADD_FAILURE() << "wrote the new golden file " << path << "; check it and run again";
    } else {
      ADD_FAILURE() << "no golden file " << path;
    }
    return;
  }
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "stored form of " << name << " changed";
}

}  // namespace catalogue::fixtures
