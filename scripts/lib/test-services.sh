# The real services the tests use, started for one test run and stopped by
# their process ids: a sound server with a null output and a FIFO-fed input,
# an X server, and a D-Bus session with a Secret Service (gnome-keyring).
# Sourced by test.sh and bench.sh.

OV_SERVICE_PIDS=()

ov_wait_for() {  # <seconds> <command...>: polls until the command succeeds
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
        sleep 0.1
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
    OV_SERVICE_PIDS+=($!)
    if ! ov_wait_for 15 pactl info; then
        echo "The sound server did not start:" >&2
        cat "$OV_SERVICES_DIR/pulse.log" >&2 || true
        return 1
    fi
    pactl set-default-sink ov_null
    pactl set-default-source ov_mic
    # Keep the FIFO's write side open for the whole run, so the capture
    # device never sees an end of file between two writers.
    exec {OV_MIC_KEEPALIVE}<>"$OV_TEST_MIC_FIFO"
}

ov_start_display() {
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$OV_SERVICES_DIR/xvfb.log" 2>&1 &
        OV_SERVICE_PIDS+=($!)
        if ov_wait_for 15 test -S "/tmp/.X11-unix/X$n"; then
            export OV_TEST_DISPLAY=":$n"
            return 0
        fi
    done
    echo "No X server could be started" >&2
    return 1
}

ov_start_secret_service() {
    local home="$OV_SERVICES_DIR/keyring-home"
    mkdir -p "$home/.local/share/keyrings"
    local output
    output=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
        --address="unix:path=$OV_SERVICES_DIR/session-bus")
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(echo "$output" | sed -n 1p)
    OV_SERVICE_PIDS+=("$(echo "$output" | sed -n 2p)")
    local keyring_env
    keyring_env=$(printf 'ondiravox-tests' | HOME="$home" XDG_RUNTIME_DIR="$OV_SERVICES_DIR" \
        gnome-keyring-daemon --unlock --components=secrets --daemonize)
    local keyring_pid
    keyring_pid=$(echo "$keyring_env" | sed -n 's/^GNOME_KEYRING_PID=//p')
    [ -n "$keyring_pid" ] || keyring_pid=$(pgrep -n -f "gnome-keyring-daemon --unlock" || true)
    [ -n "$keyring_pid" ] && OV_SERVICE_PIDS+=("$keyring_pid")
}

ov_start_services() {
    OV_SERVICES_DIR=$(mktemp -d /tmp/ondiravox-services-XXXXXX)
    chmod 700 "$OV_SERVICES_DIR"
    ov_start_sound_server
    ov_start_display
    ov_start_secret_service
    unset DISPLAY
}

ov_stop_services() {
    local pid
    for pid in "${OV_SERVICE_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${OV_SERVICE_PIDS[@]}"; do
        for _ in $(seq 1 30); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    OV_SERVICE_PIDS=()
    [ -n "${OV_SERVICES_DIR:-}" ] && rm -rf "$OV_SERVICES_DIR"
}
