# Each library and test binary parses the standard library and the heavy third-party headers once,
# in a precompiled header, instead of in every source file. Only headers that change with the
# distribution belong here, and the two of ours that declare the libraries' shared instantiations;
# the project's other headers stay light and include what they use.
set(RAROZURID_PCH_STANDARD
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <exception> <functional> <map> <memory>
  <mutex> <optional> <stdexcept> <string> <string_view> <unordered_map> <utility> <vector>)
set(RAROZURID_PCH_JSON <nlohmann/json.hpp> "${CMAKE_SOURCE_DIR}/host/json_instantiations.h")
set(RAROZURID_PCH_LOGGING <spdlog/logger.h> "${CMAKE_SOURCE_DIR}/host/fmt_instantiations.h")
set(RAROZURID_PCH_TESTS <gtest/gtest.h> <filesystem> <fstream> <sstream> <thread>)

# rarozurid_precompile(TARGET [HEADER...]): a header of the target's own, the standard set and the
# given headers.
function(rarozurid_precompile target)
  target_precompile_headers(${target} PRIVATE ${RAROZURID_PCH_STANDARD} ${ARGN})
endfunction()

# Building a precompiled header costs 5 to 25 seconds, so targets compiled with the same options
# share one. A group has its headers (RAROZURID_PCH_GROUP_<group>), the libraries whose usage
# requirements its users share (..._LIBS_<group>), compile options of its own (..._OPTIONS_<group>)
# and whether its users are executables (..._EXECUTABLE_<group>). The libraries below the host
# share "base", those with the host's logging "logging"; tests/CMakeLists.txt adds the tests' two.
set(RAROZURID_PCH_GROUP_base ${RAROZURID_PCH_STANDARD} <charconv> <cmath> <limits> <filesystem>
    <thread> ${RAROZURID_PCH_JSON})
set(RAROZURID_PCH_GROUP_LIBS_base nlohmann_json::nlohmann_json)
set(RAROZURID_PCH_GROUP_logging ${RAROZURID_PCH_STANDARD} <filesystem> <stop_token> <date/tz.h>
    ${RAROZURID_PCH_JSON} ${RAROZURID_PCH_LOGGING})
set(RAROZURID_PCH_GROUP_LIBS_logging spdlog::spdlog fmt::fmt howard_date nlohmann_json::nlohmann_json)

# rarozurid_precompile_group(TARGET GROUP): the target uses its group's precompiled header, built
# once by a target of its own with the users' options (GCC says "not used because" when they
# differ: -Winvalid-pch).
function(rarozurid_precompile_group target group)
  set(owner rarozurid_pch_${group})
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_owner.cpp)
    target_include_directories(${owner} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${owner} PRIVATE ${RAROZURID_PCH_GROUP_LIBS_${group}})
    target_compile_options(${owner} PRIVATE ${RAROZURID_PCH_GROUP_OPTIONS_${group}})
    if(RAROZURID_PCH_GROUP_EXECUTABLE_${group})
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    target_precompile_headers(${owner} PRIVATE ${RAROZURID_PCH_GROUP_${group}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
