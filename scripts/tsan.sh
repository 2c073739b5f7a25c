#!/usr/bin/env bash
# Builds the engine's and the services' tests with ThreadSanitizer, in a
# build folder of their own, starts the services the tests need (as
# test.sh does), runs them with ctest and stops the services again. A data
# race, a lock taken in two orders or another report of the sanitizer fails
# the run: the test that made it ends there (halt_on_error) and ctest counts
# it as failed; every report, also from a helper program that a test
# starts, is kept in <build folder>/tsan-reports and printed at the end,
# after the slowest tests and the test functions that ended skipped.
#
#   scripts/tsan.sh                       the engine and services tests
#   scripts/tsan.sh -R tst_samplering     extra arguments go to ctest
#
# OV_TSAN_BUILD_DIR names the build folder (build-tsan), OV_TSAN_LABELS the
# ctest labels (engine and services); TSAN_OPTIONS given add to the ones
# set here (halt_on_error=0 lets a test go on and report every race).
# Not part of .ci/run: it is a second build of its own, and the tests run
# several times slower than in the ordinary one.
#
# The suppressions (scripts/tsan-suppressions.txt) are for the system's
# libraries, which are built without the sanitizer, only; the project's own
# code is never suppressed.
set -euo pipefail

OV_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/packages.sh
. "$OV_ROOT/scripts/lib/packages.sh"
# shellcheck source=lib/test-services.sh
. "$OV_ROOT/scripts/lib/test-services.sh"
# shellcheck source=lib/test-report.sh
. "$OV_ROOT/scripts/lib/test-report.sh"

# shellcheck disable=SC2086
ov_install_packages $OV_BUILD_PACKAGES $OV_RUN_PACKAGES $OV_TEST_PACKAGES
build_dir="${OV_TSAN_BUILD_DIR:-$OV_ROOT/build-tsan}"
labels="${OV_TSAN_LABELS:-engine|services}"
jobs=$(nproc 2>/dev/null || echo 2)
# Half as many tests at once as there are cores (OV_TSAN_JOBS to change it):
# most play audio in real time, and the sanitizer's work on top of the
# air's must not make them miss it.
test_jobs="${OV_TSAN_JOBS:-$(((jobs + 1) / 2))}"

# The sanitizer makes the tests several times slower: the hang guard
# around each (its CTest timeout, which is also Qt Test's limit for each of
# its functions) is lengthened as much. What a test checks, and its own
# waits, stay as they are.
slowdown=3

# Optimised as the ordinary build is (the air must keep time under the
# sanitizer too), with debugging information for the reports' stacks. The
# precompiled headers are left out: ccache, which keeps this build's
# objects apart from the ordinary build's by their flags, then serves them.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ondiravox-ccache}"
sanitize="-fsanitize=thread"
cmake -S "$OV_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DOV_PRECOMPILED_HEADERS=OFF \
    -DOV_TEST_TIMEOUT_SCALE="$slowdown" \
    -DCMAKE_CXX_FLAGS="$sanitize -g -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
    -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" \
    -DCMAKE_MODULE_LINKER_FLAGS="$sanitize"

# The programs of the chosen tests, read from ctest's list (a sharded test
# "tst_x-2" is the program tst_x); the helper programs a test starts are
# among their dependencies.
mapfile -t programs < <(ctest --test-dir "$build_dir" -N -L "^($labels)\$" \
    | sed -n 's/^ *Test *#[0-9]*: *//p' | sed 's/-[0-9]*$//' | sort -u)
if [ ${#programs[@]} -eq 0 ]; then
    echo "No tests carry the labels $labels" >&2
    exit 2
fi
cmake --build "$build_dir" -j "$jobs" --target "${programs[@]}"

ov_stop_services_on_exit
ov_start_services

reports="$build_dir/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Each process writes its reports to a file of its own, <reports>/race.<pid>.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 \
suppressions=$OV_ROOT/scripts/tsan-suppressions.txt log_path=$reports/race ${TSAN_OPTIONS:-}"

rm -f "$build_dir/Testing/Temporary/LastTest.log"
status=0
ov_run_runner ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" -L "^($labels)\$" "$@" || status=$?
ov_print_slowest_tests "$build_dir" 10
ov_print_skipped_tests "$build_dir"

found=("$reports"/race.*)
if [ -e "${found[0]}" ]; then
    echo "ThreadSanitizer reported (${#found[@]} processes):"
    for report in "${found[@]}"; do
        echo "== $report"
        cat "$report"
    done
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
