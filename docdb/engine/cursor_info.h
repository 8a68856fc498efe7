#pragma once
// One open query: its collection and query, how many results it has returned and how long it
// has spent producing them. Kept in its transaction's open cursors while its reader is open.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace docdb {

class Query;

struct CursorInfo {
  CursorInfo(std::string collection, std::shared_ptr<const docdb::Query> query)
      : Collection(std::move(collection)), Query(std::move(query)) {}

  std::string Collection;
  std::shared_ptr<const docdb::Query> Query;
  int32_t Fetched = 0;
  std::chrono::steady_clock::duration Elapsed{};

  void Start() {
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void Stop() {
    if (running_)
      Elapsed += std::chrono::steady_clock::now() - started_;
    running_ = false;
  }
  bool Running() const { return running_; }
  // Elapsed, plus the current run while the stopwatch is running.
  std::chrono::steady_clock::duration ElapsedNow() const {
    return running_ ? Elapsed + (std::chrono::steady_clock::now() - started_) : Elapsed;
  }

 private:
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
};

}  // namespace docdb
