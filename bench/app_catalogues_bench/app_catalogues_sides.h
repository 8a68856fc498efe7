#pragma once
// The sides of the application catalogue benchmark. The Gmail sides load and query the same
// mailbox under `root` (which they create) and return the milliseconds of each row; the caller
// runs each in a child process of its own and adds the peak memory. The export and restore-tree
// rows have budgets, not a peer. Failures throw.
#include <filesystem>

#include "bench/app_catalogues_bench/gmail_bench_workload.h"

namespace app_catalogues_bench {

// DBUserGmail on its own file.
GmailTimes RunGmailOurs(const std::filesystem::path& root, const GmailScale& scale);
// SQLite 3 in WAL mode with synchronous=FULL: the same tables, indexes and transactions.
GmailTimes RunGmailSqlite(const std::filesystem::path& root, const GmailScale& scale);

// CPU microseconds per item of the contact and calendar exports.
double VCardExportMicroseconds();
double ICalendarExportMicroseconds();
// Milliseconds of a restore tree of a whole 200,000-row snapshot with 20,000 folders.
double DriveRestoreTreeMilliseconds(const std::filesystem::path& root);

}  // namespace app_catalogues_bench
