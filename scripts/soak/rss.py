# The station's resident memory and CPU over a soak run, from rss.log
# (lines of: seconds, VmRSS in kB, CPU seconds of its own threads, load
# average): the growth after the first 10 minutes as a least-squares slope,
# and the CPU over the whole run, each as a "name value unit" line.
import sys
rows = [line.split() for line in open(sys.argv[1]) if len(line.split()) >= 3]
samples = [(float(r[0]), float(r[1]) / 1024.0, float(r[2])) for r in rows]
settled = [(t, mb) for t, mb, _ in samples if t >= 600]
for t, mb, cpu in samples[::max(1, len(samples) // 16)] + samples[-1:]:
    print("at %6.0f s  rss %7.1f MB" % (t, mb))
if len(settled) >= 2:
    n = len(settled)
    mt = sum(t for t, _ in settled) / n
    mm = sum(mb for _, mb in settled) / n
    slope = sum((t - mt) * (mb - mm) for t, mb in settled) / sum((t - mt) ** 2 for t, _ in settled)
    print("station_rss_growth_mb_per_h %.2f MB/h" % (slope * 3600))
if len(samples) >= 2:
    (t0, _, c0), (t1, _, c1) = samples[0], samples[-1]
    print("station_soak_cpu_percent %.1f %%" % (100.0 * (c1 - c0) / (t1 - t0)))
