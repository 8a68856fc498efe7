#pragma once
// The restore catalogue files' sizes already charged to their domains' usage, one entry per file
// path, shared by the whole process. Its lock guards the table only: a close reserves its growth
// here, charges the domain outside the lock and gives the reservation back when charging fails,
// so every byte of growth is charged once however many objects of one file close at once.
#include <cstdint>
#include <optional>
#include <string>

namespace catalogue {

class RestoreSizeTable {
 public:
  // Growth taken from the table for one charge.
  struct Reservation {
    std::string path;
    int64_t growth = 0;
  };

  // Records the file's current size (0 when it does not exist) unless the path is known.
  static void RecordIfAbsent(const std::string& path);
  // The growth since the charged size, now counted as charged; none when the file is gone or
  // did not grow.
  static std::optional<Reservation> Reserve(const std::string& path);
  // Uncharges a reservation whose charge failed, so that a later close charges it again.
  static void GiveBack(const Reservation& reservation);
};

}  // namespace catalogue
