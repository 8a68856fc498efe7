#pragma once
// A restore request as a restore job stores it (embedded, never in a collection of its own):
// where the items come from, where they go and which of them.
#include <cstdint>
#include <optional>
#include <vector>

#include "catalogue/stored_values.h"

namespace catalogue {

struct RestoreFrom {
  OptionalText Domain;
  OptionalText UserId;
  OptionalText SharedDriveId;
};

struct RestoreTo {
  OptionalText Domain;
  OptionalText UserId;
  OptionalText SharedDriveId;
  OptionalText TargetFolderName;
};

struct RestoreSelection {
  int32_t SnapshotId = 0;
  bool IsAll = false;
  TextList Groups = std::vector<OptionalText>();
  TextList Items = std::vector<OptionalText>();
};

struct RestoreTask {
  std::optional<RestoreFrom> From;
  std::optional<RestoreTo> To;
  std::optional<RestoreSelection> Selection = RestoreSelection();
};

}  // namespace catalogue
