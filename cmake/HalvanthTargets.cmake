# halvanth_library(NAME DIR DEPS...): a static library of every .cc in DIR (not *_test.cc).
function(halvanth_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cc$")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# halvanth_gtest(NAME DIR LABELS "a;b" LIBS ...): one test binary of every *_test.cc in DIR,
# each test case registered with CTest under the given labels.
function(halvanth_gtest name dir)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;LIBS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*_test.cc)
  list(APPEND _srcs ${T_SOURCES})
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    HALVANTH_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HALVANTH_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Parameterised cases are named by their index or name only: a printed value can be a byte
  # dump that changes from build to build, and a failure must be re-runnable by its name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# halvanth_test_program(NAME SOURCE FOR TEST DEFINE MACRO LIBS ...): a small program a test
# binary starts itself (under a terminal, or by exec from a forked child); its path
# reaches the test as the text macro MACRO.
function(halvanth_test_program name source)
  cmake_parse_arguments(P "" "FOR;DEFINE" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  add_dependencies(${P_FOR} ${name})
  target_compile_definitions(${P_FOR} PRIVATE ${P_DEFINE}="$<TARGET_FILE:${name}>")
endfunction()

# halvanth_targets_under(DIR OUT): the targets defined under DIR and its subfolders, with
# their types, as the list "target:type ...".
function(halvanth_targets_under dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    list(APPEND found "${t}:${type}")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    halvanth_targets_under(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Adds -Werror to every target compiled from this tree that is defined under DIR: our
# libraries, executables, tests, benchmarks and fuzz targets. Every source they compile is ours
# or made by our own generators from our files; the libraries we use are only included.
function(halvanth_werror dir)
  halvanth_targets_under(${dir} targets)
  foreach(entry IN LISTS targets)
    if(entry MATCHES "^(.+):(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${CMAKE_MATCH_1} PRIVATE -Werror)
    endif()
  endforeach()
endfunction()
