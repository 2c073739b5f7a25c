# Debian 12 packages: what building, running and testing Ondiravox need.
# Sourced by run.sh, test.sh and bench.sh.

OV_BUILD_PACKAGES="cmake ninja-build g++ lld ccache pkg-config qt6-base-dev qt6-multimedia-dev
libqt6sql6-sqlite libqt6opengl6-dev libtag1-dev libavformat-dev libavcodec-dev libswresample-dev
libavutil-dev qtkeychain-qt6-dev libx11-dev libsqlite3-dev libpulse-dev"

OV_RUN_PACKAGES="ffmpeg pulseaudio pulseaudio-utils libsecret-1-0"

OV_TEST_PACKAGES="xvfb xauth icecast2 sox curl dbus gnome-keyring libsecret-tools openssl"

# Installs whichever of the named packages are missing; nothing when all are
# there, so repeated runs are quick and work offline.
ov_install_packages() {
    missing=""
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        case "$status" in
            *" installed") ;;
            *) missing="$missing $package" ;;
        esac
    done
    [ -z "$missing" ] && return 0

    echo "Installing:$missing"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -q
    # gnome-keyring would pull a desktop session with its recommends.
    # shellcheck disable=SC2086
    $sudo_cmd apt-get install -y -q --no-install-recommends $missing
}

# Configures and builds into the given folder: every target, or only the
# named targets (those the project does not define are left out, so a
# script may name a program that a later release adds).
ov_build() {
    build_dir="$1"
    shift
    jobs=$(nproc 2>/dev/null || echo 2)
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ondiravox-ccache}"
    cmake -S "$OV_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
    # The wall time of the build, for the report after the tests.
    local started=$SECONDS
    if [ $# -eq 0 ]; then
        cmake --build "$build_dir" -j "$jobs"
        OV_BUILD_WALL_SECONDS=$((SECONDS - started))
        return
    fi
    targets=()
    for target in "$@"; do
        if ninja -C "$build_dir" -t query "$target" >/dev/null 2>&1; then
            targets+=("$target")
        fi
    done
    if [ ${#targets[@]} -eq 0 ]; then
        echo "None of these targets exists: $*" >&2
        return 1
    fi
    cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
    OV_BUILD_WALL_SECONDS=$((SECONDS - started))
}
