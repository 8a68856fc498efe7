#pragma once
// CPU time and context switches of a server, read before and after a load to say where a row's
// time goes: this process (all its threads) or a process group (nginx's master and workers).
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace web_bench {

struct CpuUse {
  double user_seconds = 0;
  double system_seconds = 0;
  int64_t voluntary_switches = 0;
  int64_t involuntary_switches = 0;
};

CpuUse OwnCpuUse();
// Every process of the group, as /proc shows them now.
CpuUse GroupCpuUse(pid_t group);

// "<user> us user + <system> us system, <switches> context switches" per request.
std::string PerRequest(const CpuUse& before, const CpuUse& after, int64_t requests);

}  // namespace web_bench
