#pragma once
// The stream factory over one stream given to the engine or made by it (memory, temporary).
// Its streams are views with positions of their own over the one shared stream; the engine
// never closes that stream, so a caller-supplied stream stays usable after the engine closes.
// A read-only factory never changes the stream's length: a partial last page is only ignored.
#include <memory>
#include <optional>
#include <string>

#include "docdb/engine/concurrent_stream.h"
#include "docdb/engine/i_stream_factory.h"

namespace docdb {

class StreamFactory : public IStreamFactory {
 public:
  // `new_salt`: the salt an encrypted stream gets when it is created (random without it).
  StreamFactory(std::shared_ptr<Stream> stream, std::optional<std::string> password,
                bool read_only = false, std::optional<FileSalt> new_salt = std::nullopt);

  // ":memory:", ":temp:" or ":stream:".
  std::string Name() const override;
  std::unique_ptr<Stream> GetStream(bool can_write, bool sequential) override;
  int64_t GetLength() override;
  bool Exists() override;
  void Delete() override {}
  bool CloseOnDispose() const override { return false; }

 private:
  std::shared_ptr<SharedStream> shared_;
  std::optional<std::string> password_;
  std::optional<FileSalt> new_salt_;
  bool read_only_;
};

}  // namespace docdb
