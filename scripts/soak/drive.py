# Drives the station of station-soak.sh: listeners, status reads, commands
# and the busy machine, on threads of its own; prints what each saw.
import sys, socket, threading, time, json, os, subprocess, re, urllib.parse
run, srv, ice, api, duration = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
T0 = time.monotonic()
def now(): return time.monotonic() - T0
stop = threading.Event()
def log(*a):
    print(f"{now():8.2f}", *a, flush=True)

class Listener(threading.Thread):
    def __init__(self, port, path, name):
        super().__init__(daemon=True); self.port, self.path, self.name = port, path, name
        self.bytes = 0; self.closed_at = None; self.longest = 0.0; self.longest_at = 0; self.started = None; self.connects = 0
    def run(self):
        while not stop.is_set():
            try:
                s = socket.create_connection(('127.0.0.1', self.port), timeout=5)
                s.sendall(f"GET {self.path} HTTP/1.0\r\nHost: x\r\nIcy-MetaData: 0\r\n\r\n".encode())
                self.connects += 1
                s.settimeout(1.0)
                last = time.monotonic(); head = b''; inhead = True
                while not stop.is_set():
                    try:
                        d = s.recv(65536)
                    except socket.timeout:
                        d = None
                    t = time.monotonic()
                    if d == b'':
                        self.closed_at = now(); log(self.name, "closed by server after", self.bytes, "bytes"); break
                    if d:
                        if self.started and t - last > self.longest:
                            self.longest = t - last; self.longest_at = now()
                        last = t; self.bytes += len(d)
                        if self.started is None: self.started = now()
                    elif self.started and t - last > self.longest:
                        self.longest = t - last; self.longest_at = now()
                s.close()
            except Exception as e:
                log(self.name, "error", e); self.closed_at = now()
            if not stop.is_set(): time.sleep(1)

def http(q, timeout=10):
    s = socket.create_connection(('127.0.0.1', api), timeout=timeout)
    s.sendall(f"GET /?{q} HTTP/1.0\r\n\r\n".encode())
    data = b''
    while True:
        d = s.recv(65536)
        if not d: break
        data += d
    s.close(); return data.decode('utf-8', 'replace')

readings = []
def reader():
    n = 0
    first = now()
    while not stop.is_set():
        due = first + n * 0.2; n += 1
        wait = due - now()
        if wait > 0: time.sleep(wait)
        t = now()
        try:
            body = http("pass=apipw&action=playbackinfo")
            took = now() - due
            m = lambda k: (re.search(f"<{k}>(.*?)</{k}>", body) or [None, None])[1]
            readings.append((round(due, 2), round(took * 1000, 1), m('State'), m('CurrentIndex'), m('Title'), m('Position')))
        except Exception as e:
            readings.append((round(due, 2), -1, str(e), None, None, None))

def command(c):
    t = now()
    try:
        r = http("pass=apipw&cmd=" + urllib.parse.quote(c)).split('\r\n\r\n', 1)[-1]
    except Exception as e:
        r = "ERR " + str(e)
    log("command", c, "->", r.strip()[:60], f"{(now()-t)*1000:.0f} ms")

busy = []
def busy_on():
    for _ in range(os.cpu_count()):
        busy.append(subprocess.Popen(['python3', '-c', 'while True: pass']))
    log("busy on", len(busy))
def busy_off():
    for p in busy: p.kill()
    for p in busy: p.wait()
    log("busy off")

time.sleep(8)
command("play")
time.sleep(3)
command("connect")
command("streamarchive on")
time.sleep(3)
ls = [Listener(srv, "/", f"L{i}") for i in range(10)] + [Listener(ice, "/soak", "ICE")]
for l in ls: l.start()
threading.Thread(target=reader, daemon=True).start()
# The commands come again every 20 minutes of a longer run; the busy machine
# only once.
commands = [(240, "stop"), (243, "play"), (420, "next"), (600, "next"), (780, "stop"), (780.5, "play"),
            (1000, "next"), (1100, "pause"), (1102, "play")]
plan = [(300, busy_on), (900, busy_off)] if os.environ.get('BUSY', '1') != '0' else []
for cycle in range(0, duration, 1200):
    plan += [(cycle + at, lambda c=c: command(c)) for at, c in commands]
plan.sort(key=lambda step: step[0])
# A playlist that has ended is played again from its first row.
def replay():
    stopped_since = None
    while not stop.is_set():
        time.sleep(1)
        state = readings[-1][2] if readings else None
        if state != 'stopped':
            stopped_since = None
        elif stopped_since is None:
            stopped_since = now()
        elif now() - stopped_since > 6:
            command("play 1"); stopped_since = None
threading.Thread(target=replay, daemon=True).start()
for at, f in plan:
    if at >= duration: break
    while now() < at: time.sleep(0.05)
    f()
while now() < duration: time.sleep(0.5)
stop.set()
for l in ls: l.join(timeout=3)
if busy and busy[0].poll() is None: busy_off()
json.dump({'readings': readings, 'listeners': [dict(name=l.name, bytes=l.bytes, closed_at=l.closed_at, longest=l.longest, longest_at=l.longest_at, connects=l.connects) for l in ls]}, open(run + '/drive.json', 'w'))
lat = sorted(r[1] for r in readings if r[1] >= 0)
fails = sum(1 for r in readings if r[1] < 0)
if lat:
    log("reads", len(readings), "failed", fails, "p50", lat[len(lat)//2], "p99", lat[int(len(lat)*0.99)], "max", lat[-1])
for l in ls: log(l.name, "bytes", l.bytes, "closed_at", l.closed_at, "longest pause %.2f s at %.0f" % (l.longest, l.longest_at), "connects", l.connects)
