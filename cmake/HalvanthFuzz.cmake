# libFuzzer targets (clang only, -DHALVANTH_FUZZ=ON; usually with -DHALVANTH_SANITIZE=ON).
#
# halvanth_add_fuzz_target(NAME SOURCES a.cc ... LIBS lib ...
#                          [RSS_LIMIT_MB n] [INPUT_TIMEOUT s] [CORPUS dir])
#   Builds the executable fuzz_<NAME> from SOURCES (which define LLVMFuzzerTestOneInput),
#   linked with LIBS and libFuzzer's main, and registers the ctest test fuzz.<NAME>
#   (label "fuzz"). The test runs the target for $HALVANTH_FUZZ_SECONDS seconds (10 when unset)
#   on a fresh writable copy of CORPUS (default: corpus/<NAME> next to the calling
#   CMakeLists.txt, committed seeds), with -rss_limit_mb (and so -malloc_limit_mb) bounded by
#   RSS_LIMIT_MB (default 512) and each input bounded by INPUT_TIMEOUT seconds (default 10).
#   The copy, with what the run added and any crash-* input, stays in the build folder under
#   fuzz-work/<NAME> until the next run.
#   Put targets under fuzz/<the src/ folder of the code under test>/ with their own
#   CMakeLists.txt; fuzz/CMakeLists.txt picks up every such folder.
#
# Every library target is compiled with -fsanitize=fuzzer-no-link (coverage feedback without
# libFuzzer's main), so only the fuzz targets' executables link -fsanitize=fuzzer.

set(HALVANTH_FUZZ_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_fuzz_target.sh)

function(halvanth_add_fuzz_target name)
  cmake_parse_arguments(F "" "RSS_LIMIT_MB;INPUT_TIMEOUT;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SOURCES)
    message(FATAL_ERROR "halvanth_add_fuzz_target(${name}): no SOURCES")
  endif()
  if(NOT F_RSS_LIMIT_MB)
    set(F_RSS_LIMIT_MB 512)
  endif()
  if(NOT F_INPUT_TIMEOUT)
    set(F_INPUT_TIMEOUT 10)
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(NOT IS_DIRECTORY ${F_CORPUS})
    message(FATAL_ERROR "halvanth_add_fuzz_target(${name}): no seed corpus at ${F_CORPUS}")
  endif()
  set(exe fuzz_${name})
  add_executable(${exe} ${F_SOURCES})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}
                                            ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${exe} PRIVATE ${F_LIBS})
  target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz.${name}
           COMMAND ${HALVANTH_FUZZ_RUNNER} $<TARGET_FILE:${exe}> ${F_CORPUS}
                   ${CMAKE_CURRENT_BINARY_DIR}/fuzz-work/${name} ${F_RSS_LIMIT_MB} ${F_INPUT_TIMEOUT})
  # The run itself is bounded by -max_total_time; this only catches a target that hangs
  # outside libFuzzer's own clock, for runs of up to ten minutes.
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()

# Adds -fsanitize=fuzzer-no-link to every library target defined under DIR (recursively).
function(halvanth_fuzz_instrument_libraries dir)
  halvanth_targets_under(${dir} targets)
  foreach(entry IN LISTS targets)
    if(entry MATCHES "^(.+):(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      target_compile_options(${CMAKE_MATCH_1} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()
