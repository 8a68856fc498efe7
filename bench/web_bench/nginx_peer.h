#pragma once
// Debian's nginx serving a folder on a free loopback port with `gzip_static on`: a throw-away
// configuration, pid file, logs and temporary paths under `folder`, in the foreground as a child
// on `cpus` with one worker per CPU. Stopped by the destructor.
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/web_bench/child_process.h"

namespace web_bench {

class NginxPeer {
 public:
  // Throws when nginx does not answer within 10 s.
  NginxPeer(const std::filesystem::path& folder, const std::filesystem::path& root,
            const std::vector<int>& cpus);
  int Port() const { return port_; }
  // The process group of the master and its workers.
  pid_t Group() const { return child_->Pid(); }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A loopback port that was free a moment ago.
int FreeLoopbackPort();

}  // namespace web_bench
