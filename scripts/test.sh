#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need (sound
# server, X server, Secret Service), runs every test with ctest and stops the
# services again. Extra arguments go to ctest (for example -R library).
set -euo pipefail

OV_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/packages.sh
. "$OV_ROOT/scripts/lib/packages.sh"
# shellcheck source=lib/test-services.sh
. "$OV_ROOT/scripts/lib/test-services.sh"

# shellcheck disable=SC2086
ov_install_packages $OV_BUILD_PACKAGES $OV_RUN_PACKAGES $OV_TEST_PACKAGES
ov_build "${OV_BUILD_DIR:-$OV_ROOT/build}"

trap ov_stop_services EXIT
ov_start_services

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "${OV_BUILD_DIR:-$OV_ROOT/build}" --output-on-failure -j "$jobs" "$@"
