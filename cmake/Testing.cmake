# Helpers for tests, benchmarks and fuzz targets. Tests live under tests/, mirroring the sources.
#
#   pl_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TSAN] [ENV VAR=VALUE ...]
#               [PROPERTIES prop value ...])
#       a GoogleTest executable whose cases CTest discovers; TSAN marks it for the ThreadSanitizer build;
#       PROPERTIES are further CTest properties of every case (e.g. RESOURCE_LOCK for a fixed port)
#   pl_add_benchmark(NAME name SOURCES ... [LIBS ...])
#       a Google Benchmark executable, built but not run by CTest
#   pl_add_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir] [RUNS n] [SECONDS n])
#       a libFuzzer target, built with PL_FUZZ and run by CTest over its corpus: the corpus replayed, then a
#       session of RUNS inputs from a fixed seed, so that a commit always gives the same verdict. Without
#       RUNS the count is SECONDS (20 by default) times 100, what the slowest targets run in that time.
#       A second test, <name>_campaign (label campaign, outside the suites of scripts/test.sh), fuzzes
#       open-ended for PL_FUZZ_SECONDS seconds (read when it runs; PL_FUZZ_CAMPAIGN_SECONDS by default)
#       from a time-based seed, on a copy of the corpus in the build folder that keeps the new inputs
#       from one campaign to the next; scripts/fuzz_campaign.sh runs them all.
if(PL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  include(GoogleTest)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
endif()

set_property(GLOBAL PROPERTY PL_TSAN_TARGETS "")

# Tests never look outside this machine: the local-interface probe of the SIP stack and the core looks
# towards loopback, whatever the build settings say (read at run time, so a plain configure passes too).
set(PL_TEST_LOOPBACK_ENV "PL_PROBE_IPV4=127.0.0.1" "PL_PROBE_IPV6=::1")

# Tests that run the real phone SDK (in this process or in the real program): its audio stack leaves a
# small allocation of a plugin library it unloads, which LeakSanitizer cannot name; leak checking is off
# for them (every other sanitizer check stays).
set(PL_REAL_SDK_ENV ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:new_delete_type_mismatch=0)

function(pl_add_test)
  cmake_parse_arguments(T "TSAN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;PROPERTIES" ${ARGN})
  if(PL_TSAN AND NOT T_TSAN)
    add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${T_NAME} ${T_SOURCES})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY PL_TSAN_TARGETS ${T_NAME})
  endif()
  if(PL_TSAN AND NOT T_TSAN)
    return()
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})

  # gtest_discover_tests flattens list-valued properties, so the test environment travels as a launcher
  # (used for discovery and for every case).
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
    "PL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "PL_BINARY_DIR=${PROJECT_BINARY_DIR}" ${PL_TEST_LOOPBACK_ENV} ${T_ENV})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_CASES PROPERTIES ${props})
  if(labels)
    # gtest_discover_tests flattens list values, so the labels are set on the discovered cases by a
    # file CTest reads after the discovery's own.
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${file} "if(${T_NAME}_CASES)\n  set_tests_properties(\${${T_NAME}_CASES} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

function(pl_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND OR PL_TSAN)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()

set(PL_FUZZ_CAMPAIGN_SECONDS 600 CACHE STRING "Default length of one fuzz target's campaign (label campaign), in seconds")

function(pl_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT PL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  if(NOT F_RUNS)
    math(EXPR F_RUNS "${F_SECONDS} * 100")
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(common -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  # Inside the shell text the arguments are separated by blanks (a CMake list would give ';').
  list(JOIN common " " common_text)

  # A count of runs, not a time: how far a timed session gets depends on the machine's load.
  set(run "exec '$<TARGET_FILE:${F_NAME}>' -seed=1 -runs=${F_RUNS} ${common_text}")
  if(F_CORPUS)
    # Work on a fresh copy so that the committed corpus stays as it is and every run starts alike.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
    set(run "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && ${run} '${work}'")
  endif()
  add_test(NAME ${F_NAME} COMMAND ${CMAKE_COMMAND} -E env ${PL_TEST_LOOPBACK_ENV} bash -c "${run}")
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)

  # The campaign: its own corpus folder, filled from the committed one without overwriting what earlier
  # campaigns found, and crash inputs saved beside it.
  set(campaign ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_campaign)
  set(fill "mkdir -p '${campaign}/corpus' '${campaign}/artifacts'")
  if(F_CORPUS)
    string(APPEND fill " && cp -rn '${F_CORPUS}'/. '${campaign}/corpus'/")
  endif()
  add_test(NAME ${F_NAME}_campaign
    COMMAND ${CMAKE_COMMAND} -E env ${PL_TEST_LOOPBACK_ENV} bash -c
      "${fill} && exec '$<TARGET_FILE:${F_NAME}>' -max_total_time=\${PL_FUZZ_SECONDS:-${PL_FUZZ_CAMPAIGN_SECONDS}} ${common_text} -artifact_prefix='${campaign}/artifacts/' '${campaign}/corpus'")
  # No time-out of its own: the campaign ends itself; scripts/fuzz_campaign.sh gives ctest one to match.
  set_tests_properties(${F_NAME}_campaign PROPERTIES LABELS campaign)
endfunction()
