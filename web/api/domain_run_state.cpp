/*
 * Keeps a process-wide set of running domains behind one mutex, written by status reports and read
 * by queries.
 */
#include "web/api/domain_run_state.h"

#include <mutex>
#include <set>

#include "host/ascii_text.h"

namespace web {
namespace {

// A function-local static is built on first use, so calls made during static initialisation work
// too.
std::mutex& RunStateLock() {
  static std::mutex lock;
  return lock;
}

// Lower-cased names.
std::set<std::string>& RunningDomains() {
  // Callers must hold RunStateLock for as long as they use the returned reference.
  static std::set<std::string> running;
  return running;
}

}  // namespace

void DomainRunState::Update(const std::string& domain, int32_t status) {
  std::string key = host::LowerAscii(domain);
  std::lock_guard hold(RunStateLock());
  if (status == 0 || status == 5)
    RunningDomains().insert(std::move(key));
  else
    RunningDomains().erase(key);
}

bool DomainRunState::IsDomainRunning(const std::string& domain) {
  std::string key = host::LowerAscii(domain);
  std::lock_guard hold(RunStateLock());
  return RunningDomains().count(key) != 0;
}

}  // namespace web
