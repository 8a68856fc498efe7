#pragma once
// The peer's input: the bytes a Drive backup stores of one My Drive or shared drive, written as
// plain files into a folder (one per item, named by its id) for rclone to copy. Files carry
// their content, Google documents their export in the type the backup exports them in;
// folders and shortcuts carry none. The items come from the Drive listing, the bytes from the
// fake's admin content route.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/drive_file.h"

namespace backup_bench {

class FakeAdmin;

// The Drive listing the backup makes: the user's My Drive, or the shared drive `drive_id`.
std::vector<records::DriveFile> ListDrive(const std::string& key_json, const std::string& user,
                                          const std::string& drive_id);

struct DriveSourceFigures {
  int64_t files = 0;  // items with bytes written
  int64_t bytes = 0;
};

// `user` is the Drive's owner, or a member of the shared drive `drive_id` when that is given.
// Writes with `threads` downloads at a time; throws on the first failure.
DriveSourceFigures WriteDriveSource(FakeAdmin& admin, const std::string& key_json,
                                    const std::string& user, const std::string& drive_id,
                                    const std::filesystem::path& folder, int threads);

}  // namespace backup_bench
