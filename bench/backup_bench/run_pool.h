#pragma once
// Runs `work(i)` for every i in [0, count) on `threads` threads; after all have ended, throws the
// first failure's text behind `what`.
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace backup_bench {

template <typename Work>
void RunPool(size_t count, int threads, const std::string& what, Work work) {
  std::atomic<size_t> next{0};
  std::mutex error_mutex;
  std::string first_error;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) {
        try {
          work(i);
        } catch (const std::exception& e) {
          std::lock_guard lock(error_mutex);
          if (first_error.empty())
            first_error = e.what();
        }
      }
    });
  }
  for (auto& w : workers)
    w.join();
  if (!first_error.empty())
    throw std::runtime_error(what + ": " + first_error);
}

}  // namespace backup_bench
