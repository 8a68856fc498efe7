#include "docdb/engine/rebuild_service.h"

#include "docdb/document/zolt_exception.h"

namespace docdb {

void RebuildService::EnsureAvailable() {
  throw ZoltException(0, "Rebuild is not available in this build.");
}

int64_t RebuildService::Rebuild(const EngineSettings&, const RebuildOptions&) {
  EnsureAvailable();
  return 0;
}

bool RebuildService::IsVersion7(const std::vector<uint8_t>&) {
  return false;
}

}  // namespace docdb
