# Each library and test binary parses the standard library and the heavy third-party headers once,
# in its precompiled header, instead of in every source file. Only headers that change with the
# distribution belong here, and the two of ours that declare the libraries' shared instantiations;
# the project's other headers stay light and include what they use.
set(RAROZURID_PCH_STANDARD
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <exception> <functional> <map> <memory>
  <mutex> <optional> <stdexcept> <string> <string_view> <unordered_map> <utility> <vector>)
set(RAROZURID_PCH_JSON <nlohmann/json.hpp> "${CMAKE_SOURCE_DIR}/host/json_instantiations.h")
set(RAROZURID_PCH_LOGGING <spdlog/logger.h> "${CMAKE_SOURCE_DIR}/host/fmt_instantiations.h")
set(RAROZURID_PCH_TESTS <gtest/gtest.h> <filesystem> <fstream> <sstream> <thread>)

# rarozurid_precompile(TARGET [HEADER...]): the standard set and the given headers.
function(rarozurid_precompile target)
  target_precompile_headers(${target} PRIVATE ${RAROZURID_PCH_STANDARD} ${ARGN})
endfunction()
