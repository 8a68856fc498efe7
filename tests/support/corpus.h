#pragma once
// Replays a committed fuzz corpus: every file of a folder under the source tree goes through a
// target that answers "" for a clean read or refusal and a description of anything else.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace test_support {

// `relative` under the source tree: RAROZURID_SOURCE_DIR, or the tree this file was built from.
std::filesystem::path SourcePath(const std::filesystem::path& relative);

using CorpusTarget = std::function<std::string(const uint8_t* data, size_t size)>;

// Expects the folder to hold at least one file and the target to answer "" for each.
void ReplayCorpus(const std::filesystem::path& folder, const CorpusTarget& target);

}  // namespace test_support
