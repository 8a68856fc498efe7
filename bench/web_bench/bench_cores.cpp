/*
 * Reads the calling thread's affinity mask into an ascending CPU list, cuts that list into a
 * server part and a client part, and applies the server part as the new mask. The clients' part is
 * only returned, for whoever starts the load.
 */
#include "bench/web_bench/bench_cores.h"

#include <stdexcept>

namespace web_bench {

cpu_set_t CpuSetOf(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus)
    CPU_SET(cpu, &set);
  return set;
}

std::string CpuListText(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) {
    if (!text.empty())
      text += ',';
    text += std::to_string(cpu);
  }
  return text;
}

BenchCores PinServerCores() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    throw std::runtime_error("sched_getaffinity failed");
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed))
      cpus.push_back(cpu);
  }
  BenchCores cores;
  // With CPUs 0 to 7 allowed, the server gets 0,1 and the clients 2 to 7; with only 0 and 1, both
  // lists hold 0,1.
  const size_t server_count = cpus.size() < 2 ? cpus.size() : 2;
  cores.server.assign(cpus.begin(), cpus.begin() + static_cast<long>(server_count));
  if (cpus.size() >= 3)
    cores.clients.assign(cpus.begin() + static_cast<long>(server_count), cpus.end());
  else
    cores.clients = cpus;
  // The mask is narrowed only after both lists are built; a later call would find just the server
  // CPUs.
  cpu_set_t pinned = CpuSetOf(cores.server);
  if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0)
    throw std::runtime_error("sched_setaffinity failed");
  return cores;
}

}  // namespace web_bench
