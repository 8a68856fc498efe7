#pragma once
// What the host runs for the life of the process: the job engine, wired by app/. The host
// calls ExecuteAsync once on a worker thread; it must return soon after `stop` is requested.
// It ends normally after a stop request and throws on a fatal error.
#include <functional>
#include <memory>
#include <stop_token>

namespace host {

class BackgroundJobEngine {
 public:
  virtual ~BackgroundJobEngine() = default;
  virtual void ExecuteAsync(std::stop_token stop) = 0;
};

// Wired by app/: registers the stored record types with the document mapper, and makes the
// job engine. Either may be empty.
struct ProgramServices {
  std::function<void()> register_mappings;
  std::function<std::unique_ptr<BackgroundJobEngine>()> create_job_engine;
};

}  // namespace host
