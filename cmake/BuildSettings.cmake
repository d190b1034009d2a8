# The compiler settings every target of the tree builds with, on one
# INTERFACE target: each library and program links qv_build_settings
# (libraries publicly, so their tests and programs inherit it).

option(QV_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(qv_build_settings INTERFACE)
target_compile_features(qv_build_settings INTERFACE cxx_std_20)
target_compile_options(qv_build_settings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${QV_WERROR}>:-Werror>)
if(QV_SANITIZE)
  target_compile_options(qv_build_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qv_build_settings INTERFACE -fsanitize=address,undefined)
  # GCC 12's flow analysis misjudges sanitizer-instrumented libstdc++ code
  # (std::regex, std::function) as maybe uninitialised: still shown, never fatal.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(qv_build_settings INTERFACE -Wno-error=maybe-uninitialized)
  endif()
endif()

# The tests' fixture trees (/proc, registry, session files), under one name.
add_library(qv_test_fixtures INTERFACE)
target_compile_definitions(qv_test_fixtures INTERFACE QV_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")

# Every source includes from the top of the tree ("support/trace/TraceLog.h");
# qv_top_includes(target) gives a target and its users that one path.
function(qv_top_includes target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
