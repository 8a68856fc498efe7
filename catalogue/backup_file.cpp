/*
 * Defines the special members of BackupFile and the text key of a file version.
 */
#include "catalogue/backup_file.h"

namespace catalogue {

BackupFile::BackupFile() noexcept = default;
BackupFile::BackupFile(const BackupFile&) = default;
BackupFile::BackupFile(BackupFile&&) noexcept = default;
BackupFile& BackupFile::operator=(const BackupFile&) = default;
BackupFile& BackupFile::operator=(BackupFile&&) noexcept = default;
BackupFile::~BackupFile() = default;

// Negative versions keep their sign: id abc with version -1 gives abc{"$numberLong":"-1"}.
std::string FileVersionKey(const OptionalText& file_id, int64_t version) {
  return file_id.value_or(std::string()) + "{\"$numberLong\":\"" + std::to_string(version) + "\"}";
}

}  // namespace catalogue
