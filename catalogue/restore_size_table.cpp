#include "catalogue/restore_size_table.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace catalogue {
namespace {

struct RestoreSizeState {
  std::mutex lock;
  std::map<std::string, int64_t, std::less<>> charged;  // ordinal by path
};

RestoreSizeState& RestoreSizes() {
  static RestoreSizeState state;
  return state;
}

// The file's length; none when it does not exist.
std::optional<int64_t> RestoreFileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (!std::filesystem::exists(path))
      return std::nullopt;
    throw std::filesystem::filesystem_error("Reading the restore catalogue size", path, ec);
  }
  return static_cast<int64_t>(size);
}

}  // namespace

void RestoreSizeTable::RecordIfAbsent(const std::string& path) {
  RestoreSizeState& state = RestoreSizes();
  std::lock_guard guard(state.lock);
  if (!state.charged.contains(path))
    state.charged.emplace(path, RestoreFileSize(path).value_or(0));
}

std::optional<RestoreSizeTable::Reservation> RestoreSizeTable::Reserve(const std::string& path) {
  RestoreSizeState& state = RestoreSizes();
  std::lock_guard guard(state.lock);
  std::optional<int64_t> size = RestoreFileSize(path);
  if (!size)
    return std::nullopt;
  int64_t& charged = state.charged[path];
  int64_t growth = *size - charged;
  if (growth <= 0)
    return std::nullopt;
  charged = *size;
  return Reservation{path, growth};
}

void RestoreSizeTable::GiveBack(const Reservation& reservation) {
  RestoreSizeState& state = RestoreSizes();
  std::lock_guard guard(state.lock);
  // Others may have reserved since; subtracting keeps what they charged charged.
  state.charged[reservation.path] -= reservation.growth;
}

}  // namespace catalogue
