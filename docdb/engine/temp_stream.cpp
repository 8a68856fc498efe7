/*
 * Forwards stream calls to inner_, which starts as a memory stream and is swapped for a file
 * stream inside Seek. SetPosition goes through Seek too, so both can trigger the move.
 */
#include "docdb/engine/temp_stream.h"

#include <filesystem>
#include <vector>

#include "docdb/document/guid.h"
#include "docdb/engine/file_stream.h"
#include "docdb/engine/memory_stream.h"

namespace docdb {

TempStream::TempStream(std::string file_name, int64_t memory_limit)
    : inner_(std::make_unique<MemoryStream>()),
      file_name_(std::move(file_name)),
      memory_limit_(memory_limit) {}

TempStream::~TempStream() {
  // Closes the file before it is removed. A stream that never moved leaves a file of the given
  // name alone.
  inner_.reset();
  if (on_file_) {
    std::error_code ignored;
    std::filesystem::remove(file_name_, ignored);
  }
}

int64_t TempStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t target = origin == SeekOrigin::Begin ? offset : inner_->Position() + offset;
  // Strictly beyond: with the default limit, position 10485760 stays in memory and 10485761 moves.
  if (target > memory_limit_ && !on_file_) {
    if (file_name_.empty()) {
      file_name_ = (std::filesystem::temp_directory_path() /
                    ("dovuro_" + Guid::NewGuid().ToString() + ".db"))
                       .string();
    }
    auto file = std::make_unique<FileStream>(file_name_, FileMode::CreateNew, true, false);
    // Set only once the file is open, so a failed open keeps the memory stream and the destructor
    // removes nothing.
    on_file_ = true;
    auto& memory = static_cast<MemoryStream&>(*inner_);
    const std::vector<uint8_t>& bytes = memory.Bytes();
    if (!bytes.empty())
      file->Write(bytes.data(), static_cast<int>(bytes.size()));
    inner_ = std::move(file);
  }
  inner_->SetPosition(target);
  return target;
}

}  // namespace docdb
