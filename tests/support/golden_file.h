#pragma once
// Golden files: `actual` must equal the committed file `<folder>/<name>.json` byte for byte. A
// missing file fails; with RAROZURID_WRITE_GOLDEN=1 it is written first, to be checked by eye.
#include <filesystem>
#include <string>

namespace test_support {

// `what` names the value in the failure ("stored form of X", "the JSON of X").
void ExpectGoldenFile(const std::filesystem::path& folder, const std::string& name,
                      const std::string& actual, const std::string& what);

}  // namespace test_support
