#pragma once
// The stream factory of a file on disk: every stream is a separate file handle, wrapped in an
// AesStream when the factory has a password.
#include <optional>
#include <string>

#include "docdb/engine/i_stream_factory.h"

namespace docdb {

class FileStreamFactory : public IStreamFactory {
 public:
  // `password` none: a plain file. A read-only factory opens existing files for reading only.
  // `new_salt`: the salt an encrypted file gets when a stream creates it (random without it).
  FileStreamFactory(std::string file_name, std::optional<std::string> password, bool read_only,
                    bool hidden, std::optional<FileSalt> new_salt = std::nullopt);

  std::string Name() const override { return file_name_; }
  std::unique_ptr<Stream> GetStream(bool can_write, bool sequential) override;
  int64_t GetLength() override;
  bool Exists() override;
  void Delete() override;
  bool CloseOnDispose() const override { return true; }

 private:
  std::string file_name_;
  std::optional<std::string> password_;
  std::optional<FileSalt> new_salt_;
  bool read_only_;
  bool hidden_;  // kept for the contract; Linux has no hidden attribute for a file name
};

}  // namespace docdb
