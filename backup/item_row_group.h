#pragma once
// The catalogue rows of a task's items whose objects are already durable in storage, held in
// memory until the task writes them in one transaction: due once `max_rows` are held or the
// oldest has waited `max_wait`, whichever comes first. Plain data for one thread; the caller
// says what time it is, so that the task's clock decides.
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace backup {

template <class Row>
class ItemRowGroup {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  ItemRowGroup(size_t max_rows, std::chrono::milliseconds max_wait)
      : max_rows_(max_rows), max_wait_(max_wait) {}

  void Add(Row row, TimePoint now) {
    if (rows_.empty())
      oldest_ = now;
    rows_.push_back(std::move(row));
  }
  bool Due(TimePoint now) const {
    return !rows_.empty() && (rows_.size() >= max_rows_ || now - *oldest_ >= max_wait_);
  }
  bool Empty() const { return rows_.empty(); }
  // The rows in the order they were added; the group is empty afterwards.
  std::vector<Row> Take() {
    oldest_.reset();
    return std::exchange(rows_, {});
  }

 private:
  size_t max_rows_;
  std::chrono::milliseconds max_wait_;
  std::vector<Row> rows_;
  std::optional<TimePoint> oldest_;
};

}  // namespace backup
