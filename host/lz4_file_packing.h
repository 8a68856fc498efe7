#pragma once
// The frame settings of a packed file (64 KiB linked blocks, no checksums, the fast level), in
// one place so that every writer of a packed file makes the same bytes.
#include <lz4frame.h>

namespace host {

inline LZ4F_preferences_t FilePackingPreferences() {
  LZ4F_preferences_t prefs = LZ4F_INIT_PREFERENCES;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.frameInfo.blockMode = LZ4F_blockLinked;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.frameInfo.contentSize = 0;
  prefs.compressionLevel = 0;
  return prefs;
}

}  // namespace host
