#pragma once
// A domain's backup schedule or restore queue as the job loop drives it. The loop calls one
// operation at a time; each blocks until it has its answer. Destruction releases what the
// schedule holds; call Stop first, whose waits are bounded: a destructor may wait for a run it
// still has in progress.
#include <string>

namespace jobs {

class IRuvSchedule {
 public:
  virtual ~IRuvSchedule() = default;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Cancel() = 0;
  virtual bool RunImmediately(const std::string& text) = 0;
  virtual bool SetScheduling(const std::string& text) = 0;
};

}  // namespace jobs
