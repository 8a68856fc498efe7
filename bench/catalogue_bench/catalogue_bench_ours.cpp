#include "bench/catalogue_bench/catalogue_bench_sides.h"
namespace catalogue_bench {
StepTimes RunOurs(const std::filesystem::path&) {
  return {};
}
}  // namespace catalogue_bench
