#pragma once
// Whether a catalogue file can be opened with the catalogue password and read whole: every page
// the file counts and every document of every collection. The file is opened read-only in shared
// mode and closed again, never changed; a file that is not there is reported missing and never
// made. Never throws.
#include <string>

namespace catalogue {

struct CatalogueFileCheck {
  enum class State { Missing, Sound, Damaged, WrongPassword };

  State Result = State::Missing;
  // The engine's message for a damaged file or a refused password; empty otherwise.
  std::string Reason;

  static CatalogueFileCheck Of(const std::string& path, const std::string& password);
};

}  // namespace catalogue
