#pragma once
// Which domains have a backup running now, as the backup job reports it; process-wide. Domain
// names compare without regard to case. Every member may be called from any thread.
#include <cstdint>
#include <string>

namespace web {

class DomainRunState {
 public:
  // Status 0 (pending) or 5 (processing) marks the domain running; any other marks it done.
  static void Update(const std::string& domain, int32_t status);
  static bool IsDomainRunning(const std::string& domain);
};

}  // namespace web
