# Helpers that keep every area's build description to one line.
#
# Each area is its own static library, kestrova_<layer>_<area>, made of the .cpp files
# in its folder; kestrova_kit, kestrova_platform and kestrova_app are interface libraries
# that gather every area of their layer. An area names the other areas it uses in DEPS.

add_library(kestrova_kit_deps INTERFACE)
target_include_directories(kestrova_kit_deps INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrova_kit_deps INTERFACE
  nlohmann_json::nlohmann_json ICU::uc ICU::i18n ICU::data CURL::libcurl Threads::Threads)

foreach(layer kit platform app)
  add_library(kestrova_${layer} INTERFACE)
endforeach()
target_link_libraries(kestrova_platform INTERFACE kestrova_kit)
target_link_libraries(kestrova_app INTERFACE kestrova_platform kestrova_kit)

# kestrova_library(<layer> <area> [DEPS target...])
function(kestrova_library layer area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(target kestrova_${layer}_${area})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC kestrova_kit_deps ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE kestrova_kit_deps ${ARG_DEPS})
  endif()
  target_link_libraries(kestrova_${layer} INTERFACE ${target})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(kestrova_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kestrova_test(<name> [DEPS target...] [LABELS label...] [TIMEOUT seconds] [SHARDS n])
# One test executable per area, test_<name>, made of the .cpp files in its folder,
# registered with CTest as <name>; with SHARDS, as <name>_1 … <name>_n, each running every
# n-th of its checks (Google Test's sharding), so a long area runs on several cores. TIMEOUT
# (300 s when not given) is set for an idle machine.
function(kestrova_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    message(STATUS "Test ${name} has no sources yet; skipped")
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kestrova_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Tree paths are resolved at run time (test_support.h), never spelled into compile lines:
  # identical lines in every checkout let them share the compiler cache.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    "KESTROVA_TEST_DATA_DIR=::kestrova::testing::sourceDir()+\"/${folder}/data\"+"
    "KESTROVA_SOURCE_DIR=::kestrova::testing::sourceDir()+"
    "KESTROVA_BINARY_DIR=::kestrova::testing::binaryDir()+")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(tests ${name})
  if(ARG_SHARDS)
    set(tests "")
    foreach(shard RANGE 1 ${ARG_SHARDS})
      list(APPEND tests ${name}_${shard})
    endforeach()
  endif()
  # TIMEOUT is the limit on an idle machine: scripts/patient-test stretches it by the
  # machine's load while the test runs (a busy machine runs every check slower), and CTest's
  # own limit stands behind it at the most that can come to.
  math(EXPR backstop "${ARG_TIMEOUT} * 16 + 60")
  foreach(test IN LISTS tests)
    add_test(NAME ${test} COMMAND ${PROJECT_SOURCE_DIR}/scripts/patient-test ${ARG_TIMEOUT} $<TARGET_FILE:${target}>
                                  --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${backstop})
    if(ARG_SHARDS)
      string(REGEX MATCH "[0-9]+$" shard ${test})
      math(EXPR index "${shard} - 1")
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    endif()
    if(ARG_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    # End-to-end checks start their own servers (Xvfb on a display it picks itself, a
    # private sound server, session bus and home), so they run beside each other and the
    # rest; each counts for two processors, as it keeps a server and the program busy.
    if("e2e" IN_LIST ARG_LABELS)
      set_tests_properties(${test} PROPERTIES PROCESSORS 2)
    endif()
  endforeach()
endfunction()

# kestrova_bench(<name> [DEPS target...]): bench_<name> from the listed sources.
function(kestrova_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
