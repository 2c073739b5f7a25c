#!/usr/bin/env bash
# Whether the test sound server itself drops audio under the load of
# bench_engine's dropouts_under_load: one plain program (pacat, at the air's
# real-time priority, asking the air's 120 ms) plays a 64 s tone on the
# server's null output while its monitor is recorded as the bench records
# it, with three busy processes per core (and as many more as asked). The
# silences of 10 ms or more inside the tone are counted; none means a
# dropout the bench hears is the program's, not the server's.
#
#   scripts/sound-server-alone.sh        three busy processes per core
#   scripts/sound-server-alone.sh 16     and 16 more
set -euo pipefail

OV_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/test-services.sh
. "$OV_ROOT/scripts/lib/test-services.sh"

extra=${1:-0}
work=$(mktemp -d /tmp/ondiravox-alone-XXXXXX)
busy=()
stop_all() {
    local pid
    for pid in "${busy[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    busy=()
    ov_stop_services
    rm -rf "$work"
}
trap stop_all EXIT

OV_SERVICES_DIR=$(mktemp -d /tmp/ondiravox-services-XXXXXX)
chmod 700 "$OV_SERVICES_DIR"
ov_start_sound_server

sox -n -r 44100 -c 2 -b 16 -e signed "$work/tone.raw" synth 64 sine 440 vol 0.5
parec --device=ov_null.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/heard.raw" &
recorder=$!
chrt -r -p 2 "$recorder" >/dev/null
sleep 0.5
pacat --playback --latency-msec=120 --format=s16le --rate=44100 --channels=2 --raw "$work/tone.raw" &
player=$!
chrt -r -a -p 4 "$player" >/dev/null
sleep 2
for _ in $(seq 1 $((3 * $(nproc) + extra))); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
sleep 60
for pid in "${busy[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
busy=()
wait "$player" || true
sleep 0.5
kill "$recorder"
wait "$recorder" 2>/dev/null || true

python3 - "$work/heard.raw" <<'EOF'
import array, sys
samples = array.array('h')
samples.frombytes(open(sys.argv[1], 'rb').read())
left = samples[0::2]
floor = 0.01 * 32768
first = next(i for i in range(len(left)) if abs(left[i]) > floor)
last = next(i for i in range(len(left) - 1, 0, -1) if abs(left[i]) > floor)
window = 44  # 1 ms
silences, run, start = [], 0, 0
for at in range(first, last - window, window):
    if max(abs(x) for x in left[at:at + window]) <= floor:
        start = at if run == 0 else start
        run += 1
    elif run:
        silences.append((start * 1000 // 44100, run))
        run = 0
print("heard %.1f s; silences (at ms, ms): %s" % ((last - first) / 44100, silences))
print("sound_server_alone_dropouts %d count" % sum(1 for _, ms in silences if ms >= 10))
EOF
