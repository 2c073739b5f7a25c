#!/usr/bin/env bash
# The program run as a station, by hand (never by ctest): the built Ondiravox
# under the services' X server, playing 40 generated tones of 20-40 s (each
# its own pitch, 300 Hz + 20 Hz per row) on the null output, streaming to a
# private Icecast on loopback, with 10 listeners of the built-in server and
# one of Icecast, the archive and the now-playing file on, remote status
# reads 5 a second, a few stop/play/next/pause commands through the remote
# API, and one busy process per core from 300 s to 900 s. The playlist is
# played again from its first row whenever it has ended, so a run may last
# hours. The null output's monitor is recorded; then analyze.py prints its
# silences, the rows heard in order, and the play history, and drive.log the
# listeners and the status reads. The program's resident memory and CPU
# (its own threads, not its ffmpeg children) are sampled every 30 s into
# rss.log, and rss.py prints the growth after the first 10 minutes:
# station_rss_growth_mb_per_h (target <= 1 over a two-hour run).
#
#   scripts/soak/station-soak.sh            20 minutes, in a folder of its own
#   DURATION=300 RUN=/tmp/soak scripts/soak/station-soak.sh
#   WRAP="heaptrack -o /tmp/soak/heap" scripts/soak/station-soak.sh
#                                           the program run under a tool
#   BUSY=0 scripts/soak/station-soak.sh     without the busy processes
#   PROGRAM=/other/build/Ondiravox scripts/soak/station-soak.sh
#                                           another build of the program
set -u
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SOAK="$ROOT/scripts/soak"
RUN=${RUN:-$(mktemp -d /tmp/ondiravox-soak-XXXXXX)}
DURATION=${DURATION:-1200}
mkdir -p "$RUN"/{home,tracks,archive,ice}
. "$ROOT/scripts/lib/packages.sh"; . "$ROOT/scripts/lib/test-services.sh"; OV_ROOT=$ROOT
ov_start_services || exit 1
echo "services up: PULSE_SERVER=$PULSE_SERVER DISPLAY=$OV_TEST_DISPLAY"
export HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home/.config" XDG_DATA_HOME="$RUN/home/.local/share" XDG_CACHE_HOME="$RUN/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Ondiravox"
# tracks: 40 tones, distinct frequencies, 20-40 s
python3 - "$RUN/tracks" <<'PY'
import sys, random, subprocess
random.seed(7)
out=sys.argv[1]
with open(out+'/list.txt','w') as L:
    for i in range(40):
        f=300+20*i; d=random.randint(20,40)
        p=f"{out}/t{i:02d}.mp3"
        subprocess.run(['ffmpeg','-loglevel','error','-y','-f','lavfi','-i',f'sine=frequency={f}:duration={d}','-af','volume=0.5','-ac','2','-ar','44100','-b:a','192k','-metadata',f'title=Tone {i:02d}','-metadata','artist=Soak',p],check=True)
        L.write(f"{i} {f} {d} {p}\n")
PY
free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
ICE_PORT=$(free_port); SRV_PORT=$(free_port); API_PORT=$(free_port)
chmod 777 "$RUN/ice"
cat > "$RUN/ice/ice.xml" <<X
<icecast><limits><sources>2</sources><clients>100</clients><source-timeout>10</source-timeout></limits>
<authentication><source-password>srcpw</source-password><admin-user>admin</admin-user><admin-password>admpw</admin-password></authentication>
<hostname>127.0.0.1</hostname><listen-socket><port>$ICE_PORT</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$RUN/ice</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>3</loglevel></logging>
<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security></icecast>
X
icecast2 -c "$RUN/ice/ice.xml" > "$RUN/ice/out.log" 2>&1 & ICE_PID=$!
cat > "$XDG_CONFIG_HOME/Ondiravox/Ondiravox.conf" <<C
[audio]
outputDevice=Null Output
[playback]
crossfadeEnabled=false
[server]
enabled=true
port=$SRV_PORT
maxListeners=20
[api]
enabled=true
port=$API_PORT
[nowplaying]
enabled=true
path=$RUN/nowplaying.txt
[archive]
folder=$RUN/archive
internalMix=true
splitMinutes=0
[broadcast]
host=127.0.0.1
port=$ICE_PORT
mount=/soak
internalMix=true
C
printf 'apipw' | secret-tool store --label=api user api/password server Ondiravox type plaintext
printf 'srcpw' | secret-tool store --label=bc user broadcast/password server Ondiravox type plaintext
parec -d ov_null.monitor --format=s16le --rate=8000 --channels=1 --raw > "$RUN/monitor.raw" & PAREC_PID=$!
export QT_QPA_PLATFORM=xcb DISPLAY=$OV_TEST_DISPLAY
PROGRAM=${PROGRAM:-$ROOT/build/Ondiravox}
# shellcheck disable=SC2086
${WRAP:-} "$PROGRAM" $(awk '{print $4}' "$RUN/tracks/list.txt") > "$RUN/program.log" 2>&1 & PROG_PID=$!
# Under a tool the program is a child (or grandchild) of PROG_PID.
STATION_PID=$PROG_PID
for _ in $(seq 1 100); do
    [ "$(readlink /proc/$STATION_PID/exe 2>/dev/null)" = "$PROGRAM" ] && break
    for child in $(cat /proc/$PROG_PID/task/*/children /proc/$STATION_PID/task/*/children 2>/dev/null); do
        [ "$(readlink /proc/$child/exe 2>/dev/null)" = "$PROGRAM" ] && STATION_PID=$child
    done
    sleep 0.1
done
echo "ports ice=$ICE_PORT srv=$SRV_PORT api=$API_PORT prog=$PROG_PID station=$STATION_PID"
( T0=$(date +%s); TICK=$(getconf CLK_TCK)
  while kill -0 "$STATION_PID" 2>/dev/null; do
      echo "$(( $(date +%s) - T0 )) $(awk '/^VmRSS/{print $2}' /proc/$STATION_PID/status) $(sed 's/.*) //' /proc/$STATION_PID/stat | awk -v t=$TICK '{print ($12+$13)/t}') $(cut -d' ' -f1 /proc/loadavg)"
      sleep 30
  done ) > "$RUN/rss.log" 2>/dev/null & RSS_PID=$!
python3 "$SOAK/drive.py" "$RUN" $SRV_PORT $ICE_PORT $API_PORT $DURATION > "$RUN/drive.log" 2>&1
echo "drive rc $?"
DISPLAY=$OV_TEST_DISPLAY import -window root "$RUN/shot.png" 2>/dev/null
kill $RSS_PID 2>/dev/null
kill $STATION_PID; sleep 3; kill -9 $STATION_PID 2>/dev/null; wait $PROG_PID 2>/dev/null
kill $PAREC_PID $ICE_PID; wait $ICE_PID 2>/dev/null
ov_stop_services
python3 "$SOAK/analyze.py" "$RUN" > "$RUN/analysis.txt"
python3 "$SOAK/rss.py" "$RUN/rss.log" | tee -a "$RUN/analysis.txt"
echo "finished: $RUN/drive.log $RUN/analysis.txt"
