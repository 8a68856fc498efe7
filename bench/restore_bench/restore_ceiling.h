#pragma once
// The fake Google's own ceiling for the restores' requests: the same inserts and uploads, in the
// restorers' order and concurrency, from a client that only reads each answer and discards it.
// A goal above the ceiling is bound by the fake, not by the restore.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/backup_bench/fake_ceiling.h"

namespace restore_bench {

struct CeilingMessage {
  std::string thread_id;  // of the backup
  std::string raw;        // the RFC 822 text
};

// The messages inserted into `email`'s mailbox as the Gmail restorer sends them: threads in the
// order of their first message, each thread's first message alone, the rest in batches of
// `batch_size`, one request after another.
backup_bench::CeilingFigures GmailInsertCeiling(const std::string& base_url,
                                                const std::string& key_json,
                                                const std::string& email,
                                                const std::vector<CeilingMessage>& messages,
                                                size_t batch_size);

// Files of `sizes` bytes uploaded into `email`'s My Drive as the Drive restorer uploads them: a
// resumable session, then the content in the uploader's chunks, `parallel` files at a time.
backup_bench::CeilingFigures DriveUploadCeiling(const std::string& base_url,
                                                const std::string& key_json,
                                                const std::string& email,
                                                const std::vector<int64_t>& sizes, int parallel);

}  // namespace restore_bench
