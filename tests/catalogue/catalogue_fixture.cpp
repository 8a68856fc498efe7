#include "tests/catalogue/catalogue_fixture.h"

#include <mutex>

#include "tests/support/corpus.h"
#include "tests/support/golden_file.h"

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
  test_support::ExpectGoldenFile(test_support::SourcePath("tests/catalogue/golden"), name, actual,
                                 "stored form of " + name);
}

}  // namespace catalogue::fixtures
