# Shared helpers for the subsystem and test CMakeLists files.

# Tests built with ThreadSanitizer (scripts/tsan.sh) run several times
# slower: the time CTest gives a test before it takes it for hung grows by
# this factor. Nothing a test checks changes with it.
set(OV_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor for the CTest timeout of every test")

# ov_add_qtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#              [SERVICES <services...>] [SHARDS <n>] [RESOURCE_LOCK <locks...>]
#              [TIMEOUT <seconds>])
#
# Builds one Qt Test executable and registers it with CTest. Every test
# process gets private config, data, cache and runtime folders from the
# harness main (tests/harness/TestMain.h), so nothing here sets them.
# SERVICES names what the test needs of its own, started by that main for
# the one process (tests/harness/TestServices.h): "sound" (a sound server
# with the null output and its monitor), "mic" (the FIFO-fed input of that
# server), "keyring" (a Secret Service), "display" (an X server). Tests with
# services of their own run side by side; the test runs the same when
# started by hand. SHARDS registers a long test as <n> CTest tests,
# <name>-1 ... <name>-<n>, each running its part of the test functions
# (tests/harness/TestShards.h), so that CTest runs the parts side by side.
# RESOURCE_LOCK is for what is still shared; the names of services given
# there are taken as SERVICES.
# TIMEOUT (300 s unless given) is the one hang guard of the test, for each
# of its SHARDS: CTest's limit for the process, and Qt Test's own limit for
# any one test function (its watchdog, 300 s by default), which the harness
# main sets to the same (tests/harness/TestMain.h). A function that takes
# most of the test's time is then never cut before the test would be.
# It is also the test's COST, the order in which CTest starts the tests
# (see below).
function(ov_add_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;SERVICES;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ov_testharness Qt6::Test ${ARG_LIBS})
    ov_reuse_precompiled_headers(testprograms ${name})
    ov_moc_test_sources(${name} ${ARG_SOURCES})
    ov_test_program_optimization(${name})
    if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
        add_test(NAME ${name} COMMAND ${name})
        set(tests ${name})
    else()
        set(tests)
        foreach(shard RANGE 1 ${ARG_SHARDS})
            add_test(NAME ${name}-${shard} COMMAND ${name} --ov-shard=${shard}/${ARG_SHARDS})
            list(APPEND tests ${name}-${shard})
        endforeach()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # CTest starts the tests of the highest COST first, and takes a test's
    # COST from the times of earlier runs only where none is given. A
    # clean build has no earlier runs: every test would cost the same and
    # they would start in the order they are declared, so that a long test
    # declared late (the station's, the renderer's) would start when the
    # run is half over and hold up its end. A test's hang guard is ten
    # times its longest time, so it ranks the tests as their times do, and
    # the longest start at once, beside the short ones.
    set_tests_properties(${tests} PROPERTIES COST ${ARG_TIMEOUT})
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${OV_TEST_TIMEOUT_SCALE}")
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    target_compile_definitions(${name} PRIVATE OV_TEST_TIMEOUT_SECONDS=${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    set(services ${ARG_SERVICES})
    set(locks)
    foreach(lock IN LISTS ARG_RESOURCE_LOCK)
        if(lock MATCHES "^(sound|mic|keyring|display)$")
            list(APPEND services ${lock})
        else()
            list(APPEND locks ${lock})
        endif()
    endforeach()
    if(services)
        list(REMOVE_DUPLICATES services)
        list(JOIN services "," service_names)
        target_compile_definitions(${name} PRIVATE OV_TEST_SERVICES="${service_names}")
    endif()
    if(locks)
        set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
endfunction()

# ov_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# Benchmarks are built with everything else and never registered with CTest.
function(ov_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ov_benchsupport ${ARG_LIBS})
    # Benchmarks build on the test harness, so they share the tests' header.
    ov_reuse_precompiled_headers(tests ${name})
    ov_moc_test_sources(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
