# Shared build settings and helpers for every folder.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
# Designated initializers that leave defaulted members out are the house style
# for records; g++ would warn on every one of them.
add_compile_options(-Wno-missing-field-initializers)
if(CORVANEL_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's coroutine machinery trips this on g++ 12 without a real fault.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  # With optimisation g++ 12 reports these inside libstdc++'s own string
  # concatenation and copies, where nothing overlaps or overflows.
  add_compile_options(-Wno-restrict -Wno-stringop-overflow)
endif()

if(CORVANEL_SANITIZE)
  # With ASan g++ 12 reports maybe-uninitialized inside libstdc++ itself
  # (std::function in <regex>); the release build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every test program links the whole tree statically; full debug info made
  # each one ~300 MB and filled CI's disk. Line tables keep file:line in the
  # sanitizers' reports at a fraction of the size.
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# The sanitizer build links its many test programs against shared libraries,
# so the tree's code sits on disk once rather than once per program.
if(CORVANEL_SANITIZE)
  set(CORVANEL_LIBRARY_KIND SHARED)
else()
  set(CORVANEL_LIBRARY_KIND STATIC)
endif()

if(CORVANEL_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Asio and Beast are compiled once, in base/asio_sources.cpp and
# net/beast_sources.cpp; Boost.JSON and Boost.URL come as Debian's libraries.
add_compile_definitions(
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION)
find_package(Boost 1.81.0 EXACT REQUIRED COMPONENTS json url CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)

if(CORVANEL_TESTS AND NOT CORVANEL_FUZZ)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

# Tests that start shells without a home of their own get this empty one, so
# no shell of theirs reads the person's start-up files (a version manager's
# hook there can stall every new shell on a lock).
set(CORVANEL_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${CORVANEL_TEST_HOME})

# The agents' own programs (claude, codex, opencode) that scripts/install-deps
# puts in the build's cache folder from tests/agents/; the real-agent tests
# fail, not skip, when they are not there.
set(CORVANEL_REAL_AGENTS "${CMAKE_BINARY_DIR}/agents/bin" CACHE PATH "Folder of the real agent programs for tests")

# corvanel_test(NAME SOURCES ... LIBS ... [LABELS ...] [SERIAL])
# One GoogleTest program in build/bin; each of its cases is a CTest test of
# its own, "NAME.Suite.Case", so a failure names its case. The cases are
# listed when CTest runs rather than at build time: listing runs the program,
# which under the sanitizers on a loaded machine is slow.
include(GoogleTest)
function(corvanel_test name)
  if(NOT CORVANEL_TESTS OR CORVANEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(_properties TIMEOUT 600 ENVIRONMENT "HOME=${CORVANEL_TEST_HOME}")
  if(T_LABELS)
    list(APPEND _properties LABELS "${T_LABELS}")
  endif()
  # For tests that starve their own process of a resource: nothing beside them.
  if(T_SERIAL)
    list(APPEND _properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${_properties})
endfunction()

# corvanel_benchmark(NAME SOURCES ... LIBS ...)
# A Google Benchmark program; CTest runs it once, briefly, so it keeps building and running.
function(corvanel_benchmark name)
  if(NOT CORVANEL_TESTS OR CORVANEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS "benchmark" TIMEOUT 600 ENVIRONMENT "HOME=${CORVANEL_TEST_HOME}")
endfunction()

# corvanel_fuzzer(NAME SOURCES ... LIBS ... [SEEDS folder])
# A libFuzzer target. The fuzz build (clang) compiles it; the test build,
# given CORVANEL_FUZZ_BIN_DIR, has CTest run it for CORVANEL_FUZZ_SECONDS,
# starting from the seed folder when there is one. What the run finds goes
# to a folder of the build, so the seeds in the source tree stay as they are.
set(CORVANEL_FUZZ_BIN_DIR "" CACHE PATH "Folder of the fuzz build's programs")
set(CORVANEL_FUZZ_SECONDS 30 CACHE STRING "How long CTest runs each fuzz target")
function(corvanel_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(CORVANEL_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(CORVANEL_TESTS AND CORVANEL_FUZZ_BIN_DIR)
    set(corpus "")
    if(F_SEEDS)
      set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
      file(MAKE_DIRECTORY ${found})
      set(corpus ${found} ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
    endif()
    add_test(NAME ${name}
      COMMAND ${CORVANEL_FUZZ_BIN_DIR}/${name}
        -max_total_time=${CORVANEL_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/NoiseVectors.cmake)
