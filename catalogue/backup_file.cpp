#include "catalogue/backup_file.h"

namespace catalogue {

std::string FileVersionKey(const OptionalText& file_id, int64_t version) {
  return file_id.value_or(std::string()) + "{\"$numberLong\":\"" + std::to_string(version) + "\"}";
}

}  // namespace catalogue
