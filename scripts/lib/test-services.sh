# The real services the tests use, started for one test run and stopped by
# their process ids: a sound server with a null output and a FIFO-fed input,
# an X server, and a D-Bus session with a Secret Service (gnome-keyring).
# Sourced by test.sh, tsan.sh and bench.sh.
#
# They are stopped when the script that started them ends: at its end or on
# a signal (ov_stop_services_on_exit), and, when the script is killed
# outright (SIGKILL, which no trap sees), by a watchdog that notices it gone
# within a second; the watchdog stays until the services are stopped, and a
# further signal while they are being stopped does not cut that short. The
# runner (ov_run_runner: ctest, or a benchmark) is stopped with them; the
# tests end with their runner, and whatever they started ends with them.

OV_SERVICE_PIDS=()
OV_RUNNER_PID=
OV_WATCHDOG_PID=

# Notes the process id of a service: ov_stop_services stops it, or the
# watchdog, which reads the list from the services' folder.
ov_track_service() {  # <pid>
    OV_SERVICE_PIDS+=("$1")
    echo "$1" >>"$OV_SERVICES_DIR/pids"
}

ov_is_running() {  # <pid>: there and not a zombie waiting for its parent
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

ov_any_running() {  # <pid>...
    local pid
    for pid in "$@"; do
        if ov_is_running "$pid"; then return 0; fi
    done
    return 1
}

ov_end_processes() {  # <pid>...: SIGTERM, then SIGKILL to what is left 3 s later
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
    done
    for _ in $(seq 1 30); do
        ov_any_running "$@" || return 0
        sleep 0.1
    done
    for pid in "$@"; do
        kill -9 "$pid" 2>/dev/null || true
    done
}

# Watches this shell from a process of its own and, once the shell is gone
# without stopping the services, stops the test runner and the services
# listed in the services' folder and removes the folder. It holds none of
# the shell's output, so nothing reading that output waits for it. It lets
# every signal but KILL pass: one sent to the whole process group (Ctrl-C,
# a time limit's TERM, a CI runner's) reaches it too, and the shell may yet
# be killed while it stops the services, which leaves the watchdog to stop
# those that are not in the group (dbus-daemon forks out of it).
ov_start_watchdog() {
    local shell_pid=$$
    (
        trap '' INT HUP TERM
        exec </dev/null >/dev/null 2>&1
        while ov_is_running "$shell_pid"; do
            sleep 1
        done
        # shellcheck disable=SC2046
        ov_end_processes $(cat "$OV_SERVICES_DIR/runner" "$OV_SERVICES_DIR/pids" 2>/dev/null)
        rm -rf "$OV_SERVICES_DIR"
    ) &
    OV_WATCHDOG_PID=$!
}

# Stops the services (and the runner) when this shell ends, and makes a
# signal end it through the EXIT trap. Bash runs a signal's trap only once
# the command in the foreground has ended: what takes long runs in the
# background (ov_run_runner).
ov_stop_services_on_exit() {
    trap ov_stop_services EXIT
    trap 'ov_exit_on_signal 129' HUP
    trap 'ov_exit_on_signal 130' INT
    trap 'ov_exit_on_signal 143' TERM
}

# Ends this shell for a signal. Another one from here on is let pass: it
# would end the shell in the middle of stopping the services and leave the
# rest running.
ov_exit_on_signal() {  # <exit status>
    trap '' HUP INT TERM
    exit "$1"
}

# Runs the runner (ctest, or a benchmark) in the background and waits for
# it, so that a signal reaches this shell's trap at once instead of after
# the whole run; the trap stops the runner, and the tests end with it. Gives
# the runner's exit status.
# Bash may run a signal's trap between the runner's start and the line that
# notes its id: while OV_RUNNER_STARTING is set, the trap finds it in $!.
ov_run_runner() {  # <command...>
    OV_RUNNER_STARTING=1
    "$@" &
    OV_RUNNER_PID=$!
    OV_RUNNER_STARTING=
    echo "$OV_RUNNER_PID" >"$OV_SERVICES_DIR/runner"
    local status=0
    wait "$OV_RUNNER_PID" || status=$?
    OV_RUNNER_PID=
    rm -f "$OV_SERVICES_DIR/runner"
    return "$status"
}

# How long a service may take to start before the run gives up on it: a
# hang guard only. On two busy cores the X server listens within about 2 s
# and the sound server answers within 1 s; a whole suite starting its own
# servers beside them takes longer still, so this is ten times the slowest
# start seen there and more.
OV_SERVICE_START_LIMIT_SECONDS=120

ov_wait_for() {  # <seconds> <command...>: polls until the command succeeds
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
        sleep 0.1
    done
}

# The server's null output keeps time on a real-time thread of its own; its
# main thread, which takes each client's audio and tells it when to send
# more, and the FIFO input's thread run at ordinary priority. A machine busy
# with ordinary work holds them up for a tenth of a second or more, and
# every output stream runs dry, as no card's driver would let it. They are
# raised to real time, below the programs' own audio threads, as the test
# programs' own sound servers are (tests/harness/TestServices.cpp).
ov_raise_sound_server_threads() {  # <pid>
    local task
    for task in /proc/"$1"/task/*; do
        if chrt -p "${task##*/}" 2>/dev/null | grep -q 'SCHED_OTHER'; then
            chrt -r -p 3 "${task##*/}" 2>/dev/null || true
        fi
    done
}

ov_start_sound_server() {
    local home="$OV_SERVICES_DIR/pulse-home"
    mkdir -p "$home"
    export PULSE_SERVER="unix:$OV_SERVICES_DIR/pulse.sock"
    export OV_TEST_MIC_FIFO="$OV_SERVICES_DIR/ov_mic.fifo"
    HOME="$home" XDG_RUNTIME_DIR="$OV_SERVICES_DIR" \
        pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n \
        --load="module-null-sink sink_name=ov_null" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$OV_SERVICES_DIR/pulse.sock" \
        --load="module-pipe-source source_name=ov_mic file=$OV_TEST_MIC_FIFO format=s16le rate=44100 channels=1" \
        --log-target=file:"$OV_SERVICES_DIR/pulse.log" &
    ov_track_service $!
    if ! ov_wait_for "$OV_SERVICE_START_LIMIT_SECONDS" pactl info; then
        echo "The sound server did not start:" >&2
        cat "$OV_SERVICES_DIR/pulse.log" >&2 || true
        return 1
    fi
    ov_raise_sound_server_threads "${OV_SERVICE_PIDS[-1]}"
    pactl set-default-sink ov_null
    pactl set-default-source ov_mic
    # Keep the FIFO's write side open for the whole run, so the capture
    # device never sees an end of file between two writers.
    exec {OV_MIC_KEEPALIVE}<>"$OV_TEST_MIC_FIFO"
}

ov_start_display() {
    # Xvfb picks a free display number itself (-displayfd) and writes it out
    # once it listens: two runs that start together never end up on one X
    # server, where the first to finish would take it from the other. Without
    # -noreset the server resets whenever its last client leaves and refuses
    # the next test that connects during the reset.
    local number_file="$OV_SERVICES_DIR/xvfb-display"
    : >"$number_file"
    Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp \
        3>"$number_file" >"$OV_SERVICES_DIR/xvfb.log" 2>&1 &
    ov_track_service $!
    if ! ov_wait_for "$OV_SERVICE_START_LIMIT_SECONDS" grep -q '^[0-9]' "$number_file"; then
        echo "No X server could be started:" >&2
        cat "$OV_SERVICES_DIR/xvfb.log" >&2 || true
        return 1
    fi
    export OV_TEST_DISPLAY=":$(head -n 1 "$number_file" | tr -dc '0-9')"
}

ov_start_secret_service() {
    local home="$OV_SERVICES_DIR/keyring-home"
    mkdir -p "$home/.local/share/keyrings"
    local output
    output=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
        --address="unix:path=$OV_SERVICES_DIR/session-bus")
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(echo "$output" | sed -n 1p)
    ov_track_service "$(echo "$output" | sed -n 2p)"
    # In the foreground, so its id is the one this run stops: a daemonised
    # keyring tells no id, and a search by name can find another run's.
    printf 'ondiravox-tests' | HOME="$home" XDG_RUNTIME_DIR="$OV_SERVICES_DIR" \
        gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$OV_SERVICES_DIR/keyring.log" 2>&1 &
    ov_track_service $!
    if ! ov_wait_for "$OV_SERVICE_START_LIMIT_SECONDS" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets; then
        echo "The Secret Service did not start:" >&2
        cat "$OV_SERVICES_DIR/keyring.log" >&2 || true
        return 1
    fi
}

ov_start_services() {
    OV_SERVICES_DIR=$(mktemp -d /tmp/ondiravox-services-XXXXXX)
    chmod 700 "$OV_SERVICES_DIR"
    ov_start_watchdog
    ov_start_sound_server
    ov_start_display
    ov_start_secret_service
    unset DISPLAY
    # The audio files the tests make, each kept once for the whole run: the
    # same tone is asked for by many tests.
    export OV_FIXTURE_CACHE="$OV_SERVICES_DIR/fixtures"
    mkdir -p "$OV_FIXTURE_CACHE"
}

# The watchdog goes last: should this shell be killed meanwhile, it stops
# what is left.
ov_stop_services() {
    trap '' HUP INT TERM
    if [ -z "${OV_RUNNER_PID:-}" ] && [ -n "${OV_RUNNER_STARTING:-}" ]; then
        OV_RUNNER_PID=$!
    fi
    if [ -n "${OV_RUNNER_PID:-}" ]; then
        ov_end_processes "$OV_RUNNER_PID"
        OV_RUNNER_PID=
    fi
    ov_end_processes "${OV_SERVICE_PIDS[@]}"
    OV_SERVICE_PIDS=()
    if [ -n "$OV_WATCHDOG_PID" ]; then
        kill -KILL "$OV_WATCHDOG_PID" 2>/dev/null || true
        # Collected here, so that bash does not report it killed.
        wait "$OV_WATCHDOG_PID" 2>/dev/null || true
        OV_WATCHDOG_PID=
    fi
    [ -n "${OV_SERVICES_DIR:-}" ] && rm -rf "$OV_SERVICES_DIR"
}
