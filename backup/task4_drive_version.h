#pragma once
// The version record (BackupFile) of a listed Drive file before anything is stored: id, version
// (0 when Google gives none), name, type, md5Checksum ("" when none), owners, last modifier and
// Google's two date-times as stored date-times with offset (the zero value when absent).
#include "catalogue/backup_file.h"

namespace records {
struct DriveFile;
}

namespace backup {

catalogue::BackupFile DriveVersionRecord(const records::DriveFile& file);

}  // namespace backup
