# libFuzzer targets (QV_BUILD_FUZZ, clang only; scripts/run-fuzz.sh configures
# such a build). qv_add_fuzz_target(NAME SOURCE LIBRARY MAX_LEN) builds one and
# adds a CTest test (label fuzz) that runs it for QV_FUZZ_SECONDS from the seeds
# in the folder's corpus/; new inputs go to the build tree only.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QV_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

set(QV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz test runs under ctest")

function(qv_add_fuzz_target name source library max_len)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${library})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${QV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${max_len}
            ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
