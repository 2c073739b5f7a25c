# What the station of station-soak.sh aired: the silences on the null
# output's monitor, the rows heard in order (told by their pitch) and the
# play history.
import sys, array, sqlite3, json, os
run = sys.argv[1]
R = 8000
a = array.array('h'); a.frombytes(open(run + '/monitor.raw', 'rb').read())
n = len(a); print("monitor seconds %.1f" % (n / R))
W = 80  # 10 ms
sil = []  # silent windows
cur = None; start = 0
loud = [max(abs(x) for x in a[i:i+W]) > 328 for i in range(0, n - W, W)]
# silences between first and last sound
first = loud.index(True); last = len(loud) - 1 - loud[::-1].index(True)
runs = []; i = first
while i <= last:
    if not loud[i]:
        j = i
        while j <= last and not loud[j]: j += 1
        runs.append((i * 10 / 1000, (j - i) * 10)); i = j
    else: i += 1
print("silences (start s, ms):", runs)
# track sequence by zero crossings in 100 ms windows
W2 = 800; seq = []
for i in range(0, n - W2, W2):
    seg = a[i:i+W2]
    if max(abs(x) for x in seg) < 500: seq.append(None); continue
    zc = sum(1 for k in range(1, W2) if (seg[k-1] < 0) != (seg[k] < 0))
    f = zc / 2 / 0.1
    seq.append(round((f - 300) / 20))
segs = []
for k, t in enumerate(seq):
    if segs and segs[-1][0] == t: segs[-1][2] += 0.1
    else: segs.append([t, k * 0.1, 0.1])
segs = [s for s in segs if s[2] > 0.25 or s[0] is None and s[2] > 0.05]
merged = []
for s in segs:
    if merged and merged[-1][0] == s[0]: merged[-1][2] = s[1] + s[2] - merged[-1][1]
    else: merged.append(s)
print("heard:")
for t, st, ln in merged: print("  %8.1f s  %-5s %.1f s" % (st, t, ln))
dbs = [os.path.join(p, f) for p, _, fs in os.walk(run + "/home") for f in fs if f == "library.db"]
print("db", dbs)
if dbs:
    c = sqlite3.connect(dbs[0])
    rows = c.execute("select played_at, title, duration_ms from play_history order by id").fetchall()
    print("history:", len(rows))
    for r in rows: print("  ", r)
