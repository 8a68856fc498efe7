#pragma once
// Where the benchmark's processes run: the server (this process and every thread it starts, and
// the peer server) on the first two CPUs this process may use, the load generators on the
// others. With fewer than three CPUs the load generators share them all.
#include <sched.h>

#include <string>
#include <vector>

namespace web_bench {

struct BenchCores {
  std::vector<int> server;
  std::vector<int> clients;
};

// Pins the calling thread, and so every thread and child made after it, to the server CPUs.
// Call first in main, before any thread exists. Throws when the affinity cannot be set.
BenchCores PinServerCores();

cpu_set_t CpuSetOf(const std::vector<int>& cpus);
std::string CpuListText(const std::vector<int>& cpus);

}  // namespace web_bench
