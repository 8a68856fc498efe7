#include "tests/catalogue/catalogue_fixture.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "host/logging.h"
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

SysLogCapture::SysLogCapture() : logger_(host::GetLogger("SysLogger")), level_(logger_->level()) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
  sink->set_pattern("%l|%v");
  logger_->sinks().push_back(sink);
  logger_->set_level(spdlog::level::trace);
}

SysLogCapture::~SysLogCapture() {
  logger_->sinks().pop_back();
  logger_->set_level(level_);
}

}  // namespace catalogue::fixtures
