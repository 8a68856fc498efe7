#pragma once
// Whether a catalogue file can be opened with the catalogue password and read whole: every page
// the file counts and every document of every collection. The file is opened read-only in shared
// mode (one shorter than a page, on a copy) and closed again, never changed; a file that is not
// there is reported missing and never made. Never throws.
#include <string>

namespace catalogue {

struct CatalogueFileCheck {
  // Busy: another holder kept the file's lock past the lock's timeout; nothing is known of it.
  enum class State { Missing, Sound, Damaged, WrongPassword, Busy };

  State Result = State::Missing;
  // The engine's message for any state but Missing and Sound; empty for those.
  std::string Reason;

  static CatalogueFileCheck Of(const std::string& path, const std::string& password);
};

}  // namespace catalogue
