# Shared helpers for the subsystem and test CMakeLists files.

# ov_add_qtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#              [RESOURCE_LOCK <locks...>] [TIMEOUT <seconds>])
#
# Builds one Qt Test executable and registers it with CTest. Every test
# process gets private config, data, cache and runtime folders from the
# harness main (tests/harness/TestMain.h), so nothing here sets them.
# RESOURCE_LOCK names shared devices a test must hold alone, such as
# "sound" (the null output's monitor) or "mic" (the FIFO-fed input).
function(ov_add_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ov_testharness Qt6::Test ${ARG_LIBS})
    ov_reuse_precompiled_headers(tests ${name})
    ov_skip_precompiled_headers_for_moc(${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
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
    ov_skip_precompiled_headers_for_moc(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
