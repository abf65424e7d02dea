# Per-target settings shared by every target of the project.
#   orvane_target_defaults(<target>) turns on warnings (and -Werror when asked)
#   and the sanitizer chosen with ORVANE_SANITIZE.
#   orvane_add_fuzzer(<name> <libraries>...) adds a libFuzzer target.

function(orvane_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sanitizers must cover every object of a program, libraries included, so
# they are set for the whole build rather than per target.
if(ORVANE_SANITIZE STREQUAL "address")
  # No vptr check: clang's reports false errors on libstdc++'s own objects,
  # which GCC compiled.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVANE_SANITIZE must be address, thread or empty")
endif()

# Fuzzing builds (clang, with ORVANE_SANITIZE=address) instrument every
# object for coverage, so that libFuzzer is guided by the branches of the
# libraries under test and not only by those of the fuzz targets' own files.
if(ORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A libFuzzer target built from <name>.cpp in the calling folder; the
# helpers in shared/fuzz are on its include path. Its seed corpus lives in
# corpus/<name without _fuzz> beside it (scripts/test.sh runs it).
function(orvane_add_fuzzer name)
  add_executable(${name} ${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/shared/fuzz)
  target_link_libraries(${name} PRIVATE ${ARGN})
  orvane_target_defaults(${name})
endfunction()

# Adds a GoogleTest executable and registers its cases with CTest; extra
# PROPERTIES (for example RESOURCE_LOCK xserver) go to every case. An
# optional TEST_FILTER (a --gtest_filter pattern, e.g. "-Suite.Case") limits
# the cases registered, for a case that another CTest test runs its own way.
function(orvane_add_test name)
  cmake_parse_arguments(ARG "" "TEST_FILTER" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvane_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  # Listed when ctest runs, not at build time, so sanitizer builds list
  # their tests under the same environment they run in.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                       PROPERTIES TIMEOUT 300 LABELS ${name} ${ARG_PROPERTIES})
endfunction()
