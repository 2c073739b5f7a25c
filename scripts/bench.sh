#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks, starts the services they
# need (the same sound server, X server and Secret Service as the tests),
# runs them one after another and stops the services again. Each benchmark
# prints its figures as "name value unit" lines; the targets are in its
# source (bench/<area>/bench_<area>.cpp).
#
#   scripts/bench.sh                      every benchmark
#   scripts/bench.sh engine library       only these areas
#   scripts/bench.sh streaming -- --seconds 10
#                                         arguments after "--" go to each benchmark
set -euo pipefail

OV_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/packages.sh
. "$OV_ROOT/scripts/lib/packages.sh"
# shellcheck source=lib/test-services.sh
. "$OV_ROOT/scripts/lib/test-services.sh"

# The areas, named after bench/<area>/bench_<area>.cpp.
known=()
for source in "$OV_ROOT"/bench/*/bench_*.cpp; do
    known+=("$(basename "$source" .cpp | sed 's/^bench_//')")
done

areas=()
while [ $# -gt 0 ]; do
    case "$1" in
        --) shift; break ;;
        *) areas+=("${1#bench_}"); shift ;;
    esac
done
[ ${#areas[@]} -gt 0 ] || areas=("${known[@]}")
for area in "${areas[@]}"; do
    if [ ! -f "$OV_ROOT/bench/$area/bench_$area.cpp" ]; then
        echo "No benchmark named $area; there are: ${known[*]}" >&2
        exit 2
    fi
done

# shellcheck disable=SC2086
ov_install_packages $OV_BUILD_PACKAGES $OV_RUN_PACKAGES $OV_TEST_PACKAGES
build_dir="${OV_BUILD_DIR:-$OV_ROOT/build}"
ov_build "$build_dir" "${areas[@]/#/bench_}"

ov_stop_services_on_exit
ov_start_services

# Each benchmark runs as the runner, in the background: a signal stops it
# and the services at once instead of after the benchmark.
failed=()
for area in "${areas[@]}"; do
    echo "== bench_$area"
    if ! ov_run_runner "$build_dir/bench/bench_$area" "$@"; then
        failed+=("bench_$area")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed: ${failed[*]}" >&2
    exit 1
fi
