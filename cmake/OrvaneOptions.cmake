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

# Suites that start X servers and agents (X_SUITE below) each run in X
# displays and processes of their own (tests/e2e/isolated.sh) where this
# machine lets them make the namespaces, and then side by side; elsewhere
# they take turns, because an agent offers its prompt on every display it
# sees and the service ends agents by name.
if(NOT DEFINED ORVANE_ISOLATED_X_SUITES)
  execute_process(COMMAND unshare --mount --pid --fork --mount-proc true
                  RESULT_VARIABLE isolation_check OUTPUT_QUIET ERROR_QUIET)
  if(isolation_check EQUAL 0)
    set(isolated ON)
  else()
    set(isolated OFF)
  endif()
  set(ORVANE_ISOLATED_X_SUITES ${isolated} CACHE BOOL "Run the X suites side by side, each in namespaces of its own")
endif()
set(ORVANE_ISOLATE_X ${PROJECT_SOURCE_DIR}/tests/e2e/isolated.sh)

# Adds a GoogleTest executable and registers its cases with CTest; extra
# PROPERTIES go to every case. An X_SUITE starts X servers or agents: it
# runs isolated, or else under RESOURCE_LOCK xserver, which then stands in
# for any lock of its own. OWN_NETWORK runs it (after that isolation) in a
# network namespace of its own where one can be made (own_network.sh), for
# a suite whose agents listen on a fixed port. An optional TEST_FILTER (a
# --gtest_filter pattern, e.g. "-Suite.Case") limits the cases registered,
# for a case that another CTest test runs its own way.
function(orvane_add_test name)
  cmake_parse_arguments(ARG "X_SUITE;OWN_NETWORK" "TEST_FILTER" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvane_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  orvane_x_suite(${name} ${ARG_X_SUITE} properties ${ARG_PROPERTIES})
  if(ARG_OWN_NETWORK)
    get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
      set(emulator)
    endif()
    list(APPEND emulator ${PROJECT_SOURCE_DIR}/tests/e2e/own_network.sh)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  # Listed when ctest runs, not at build time, so sanitizer builds list
  # their tests under the same environment they run in.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                       PROPERTIES TIMEOUT 300 LABELS ${name} ${properties})
endfunction()

# orvane_x_suite(<target> <is an X suite> <out variable> [properties...]):
# for an X suite, runs <target> through isolated.sh (its tests and their
# discovery), or sets the shared lock in place of any RESOURCE_LOCK among
# the properties; the properties to set go to <out variable>.
function(orvane_x_suite target x_suite out)
  set(properties ${ARGN})
  if(x_suite)
    if(ORVANE_ISOLATED_X_SUITES)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${ORVANE_ISOLATE_X})
    else()
      list(FIND properties RESOURCE_LOCK at)
      if(at GREATER_EQUAL 0)
        math(EXPR value "${at} + 1")
        list(REMOVE_AT properties ${value} ${at})
      endif()
      list(APPEND properties RESOURCE_LOCK xserver)
    endif()
  endif()
  set(${out} ${properties} PARENT_SCOPE)
endfunction()
