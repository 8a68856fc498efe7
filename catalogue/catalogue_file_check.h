#pragma once
// Whether a catalogue file can be opened with the catalogue password and read whole: every page
// the file counts and every document of every collection. The file is opened read-only in shared
// mode (one shorter than a page, on a copy) and closed again, never changed; a file that is not
// there is reported missing and never made. Never throws.
#include <string>

#include "catalogue/known_sound_files.h"

namespace catalogue {

struct CatalogueFileCheck {
  // Busy: another holder kept the file's lock past the lock's timeout; nothing is known of it.
  enum class State { Missing, Sound, Damaged, WrongPassword, Busy };

  State Result = State::Missing;
  // The engine's message for any state but Missing and Sound; empty for those.
  std::string Reason;

  static CatalogueFileCheck Of(const std::string& path, const std::string& password);
  // Sound without reading when `known` holds the file sound and unchanged; else Of, whose verdict
  // `known` takes (sound only if the file's state stayed the same throughout the check).
  static CatalogueFileCheck OfUnlessKnownSound(
      const std::string& path, const std::string& password,
      KnownSoundFiles& known = KnownSoundFiles::OfProcess());
};

}  // namespace catalogue
