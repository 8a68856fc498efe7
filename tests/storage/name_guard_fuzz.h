#pragma once
// The fuzz entry point of the name guards. The input is lines of "container<TAB>blob name" as in
// corpus/traversal.txt ("#" lines skipped, "<NUL>" standing for a NUL byte, raw NULs taken as
// they are). Each pair goes through the local provider's path resolution, the SMB name check,
// the object-store name guard and the Cloud Storage normalisers; a pair that a guard accepts
// must resolve under the base folder (and under its container). Returns the first violation,
// empty when every guard held.
#include <string>
#include <string_view>

namespace storage_fuzz {

std::string FuzzNameGuards(std::string_view input);

}  // namespace storage_fuzz
