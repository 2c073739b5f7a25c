#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need (sound
# server, X server, Secret Service), runs every test with ctest and stops the
# services again, and reports how long the build took, the slowest tests
# and every test function that ended skipped. Extra arguments go to ctest
# (for example -R library). The exit status is ctest's.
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
build_dir="${OV_BUILD_DIR:-$OV_ROOT/build}"
ov_build "$build_dir"

ov_stop_services_on_exit
ov_start_services

# Most tests wait on audio that plays in real time rather than on the
# processor, and each has its sound server, Secret Service and X server of
# its own: twice as many run at once as there are cores, and eight at least.
cores=$(nproc 2>/dev/null || echo 2)
jobs=$((cores * 2 > 8 ? cores * 2 : 8))
# The log the list is read from is ctest's; an old one must not stand in for
# a run that did not start.
rm -f "$build_dir/Testing/Temporary/LastTest.log"
status=0
ov_run_runner ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || status=$?
ov_print_build_time
ov_print_slowest_tests "$build_dir" 10
ov_print_skipped_tests "$build_dir"
exit "$status"
