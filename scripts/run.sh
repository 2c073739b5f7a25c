#!/usr/bin/env bash
# Installs what is missing, builds, and starts the playout program with any
# arguments passed on (audio files and stream URLs for the first playlist).
set -euo pipefail

OV_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/packages.sh
. "$OV_ROOT/scripts/lib/packages.sh"

# shellcheck disable=SC2086
ov_install_packages $OV_BUILD_PACKAGES $OV_RUN_PACKAGES
# Only the programs, not the tests and benchmarks.
ov_build "$OV_ROOT/build" Ondiravox OndiravoxLibrary

exec "$OV_ROOT/build/Ondiravox" "$@"
