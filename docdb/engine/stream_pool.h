#pragma once
// One writer stream (made once, on first use) and a pool of idle reader streams over one
// factory. Thread-safe. The writer is used by one writer at a time (the log writer thread, or a
// checkpoint); a rented reader belongs to the renter until it is returned.
#include <memory>
#include <mutex>
#include <vector>

#include "docdb/engine/i_stream_factory.h"

namespace docdb {

class StreamPool {
 public:
  // `append_only`: the writer is opened with the sequential hint (the log file).
  StreamPool(std::shared_ptr<IStreamFactory> factory, bool append_only);

  IStreamFactory& Factory() const { return *factory_; }
  Stream& Writer();
  bool HasWriter();
  std::unique_ptr<Stream> Rent();
  void Return(std::unique_ptr<Stream> stream);
  // Closes the writer (and so gives up its lock on the file); the next Writer opens a new one.
  // The caller makes sure no one writes through it meanwhile.
  void CloseWriter();
  // Closes every idle reader and the writer; streams still rented are closed by their renters.
  // The pool stays usable: later calls open new streams.
  void Dispose();

 private:
  std::shared_ptr<IStreamFactory> factory_;
  bool append_only_;
  std::mutex mutex_;
  std::unique_ptr<Stream> writer_;
  std::vector<std::unique_ptr<Stream>> readers_;
};

}  // namespace docdb
