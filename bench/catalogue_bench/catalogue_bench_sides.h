#pragma once
// The two sides of the catalogue benchmark. Each runs the whole workload under `root` (which
// it creates) and returns the milliseconds of each step; the caller runs each in a child
// process of its own and adds the peak memory. Failures throw.
#include <filesystem>

#include "bench/catalogue_bench/catalogue_bench_workload.h"

namespace catalogue_bench {

// The catalogue classes on their own files.
StepTimes RunOurs(const std::filesystem::path& root);
// SQLite 3, a table per collection with the same fields and indexes, connections opened and
// closed where ours are, the same transactions, every value bound.
StepTimes RunSqlite(const std::filesystem::path& root);

}  // namespace catalogue_bench
