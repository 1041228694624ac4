"""Column storage targets: release, read, memory and text operations against
polars on one thread (POLARS_MAX_THREADS=1) and pandas.

Every figure is a median over interleaved rounds, as CPU time (user + sys)
next to wall time. Reads run in fresh processes, one per reader per round;
in-process operations alternate velmor and the peer within each round.

Printed ratios are peer / velmor for speed (above 1: velmor is faster) and
plain ratios for release and memory:
  - free / read: CPU time to drop the frame of a text-heavy read over the read;
  - read vs polars (one thread) and pandas on text-heavy, mixed and numeric files;
  - peak RSS of a read against the frame's real bytes (values, offsets, text
    bytes, mask words) and memory_usage() against the RSS the frame adds;
  - drop_nulls, strip_whitespace, normalize_case vs polars (one thread);
  - Frame.from_dict of text lists and to_python_list of a text column vs polars.

    python bench/bench_storage.py [--rows N] [--rounds R]
"""

import json
import os
import random
import statistics
import subprocess
import sys

from bench_common import HERE, bench_csv, have, interleaved, make_parser, ratio

os.environ["POLARS_MAX_THREADS"] = "1"

WORDS = ["quick", "brown", "fox", "jumps", "over", "lazy", "dog", "naïve", "café", "résumé", "data",
         "clean", "Value", "TABLE", "column", "row", "field", "Quote", "comma", "empty"]


def write_text_heavy(path, rows):
    rng = random.Random(7)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write("id,a,b,c,d,e\n")
        for i in range(rows):
            cells = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))) for _ in range(5)]
            if rng.random() < 0.05:
                cells[rng.randrange(5)] = ""
            fh.write(f"t{i}," + ",".join(cells) + "\n")


def write_numeric(path, rows):
    rng = random.Random(11)
    with open(path, "w") as fh:
        fh.write("i,j,k,x,y,z\n")
        for _ in range(rows):
            fh.write(f"{rng.randint(-10**6, 10**6)},{rng.randint(0, 999)},{rng.randint(-5, 10**12)},"
                     f"{rng.uniform(-1e3, 1e3):.6f},{rng.gauss(0, 1)!r},{rng.random():.3e}\n")


def data_file(kind, rows):
    if kind == "mixed":
        return bench_csv(None, rows)
    path = os.path.join(HERE, "data", f"storage_{kind}_{rows}.csv")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        (write_text_heavy if kind == "text" else write_numeric)(path + ".tmp", rows)
        os.replace(path + ".tmp", path)
    return path


# One read in a fresh process: CPU and wall of the read and of dropping the
# result, RSS before, after and at peak, and for velmor the frame's figures.
CHILD = r"""
import gc, json, os, resource, sys, time
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF); return r.ru_utime + r.ru_stime
def rss():
    with open("/proc/self/statm") as fh: return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
who, path = sys.argv[1], sys.argv[2]
if who == "velmor":
    import _velmor_cpp as vm
    reader = vm.CsvReader()
    read = lambda: reader.read(path)
elif who == "polars":
    import polars as pl
    read = lambda: pl.read_csv(path)
else:
    import pandas as pd
    read = lambda: pd.read_csv(path)
def hwm():
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmHWM:"): return int(line.split()[1]) * 1024
gc.collect(); gc.disable()
with open("/proc/self/clear_refs", "w") as fh: fh.write("5")  # peak RSS restarts from here
before = rss()
c0, w0 = cpu(), time.perf_counter()
result = read()
c1, w1 = cpu(), time.perf_counter()
after = rss()
out = {"read_cpu": c1 - c0, "read_wall": w1 - w0, "rss_added": after - before,
       "peak_added": hwm() - before}
if who == "velmor":
    frame = result[0] if isinstance(result, tuple) else result
    out["memory_usage"] = frame.memory_usage()
    real = 0
    for name in frame.column_names():
        col = frame.column_by_name(name)
        n = col.size()
        real += 8 * ((n + 63) // 64) if col.get_null_mask().any() else 0
        if col.dtype() == vm.STRING:
            real += 8 * (n + 1) + sum(len(v.encode()) for v in col.to_python_list() if v is not None)
        elif col.dtype() == vm.BOOL:
            real += (n + 7) // 8
        elif col.dtype() != vm.NULL_TYPE:
            real += 8 * n
    out["real_bytes"] = real
    del frame, col
c2, w2 = cpu(), time.perf_counter()
del result
c3, w3 = cpu(), time.perf_counter()
out["free_cpu"], out["free_wall"] = c3 - c2, w3 - w2
print(json.dumps(out))
"""


def child_read(who, path):
    proc = subprocess.run([sys.executable, "-c", CHILD, who, path], capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def med(runs, key):
    return statistics.median(r[key] for r in runs)


def reads(args, peers):
    print("== whole-file read, one fresh process per read (ratio = peer / velmor)")
    free_line = None
    for kind in ("text", "mixed", "numeric"):
        path = data_file(kind, args.rows)
        runs = {who: [] for who in ["velmor", *peers]}
        for _ in range(args.rounds):
            for who in runs:
                runs[who].append(child_read(who, path))
        v = runs["velmor"]
        mb = os.path.getsize(path) / 1e6
        print(f"{kind:8s} {mb:7.1f} MB  velmor read cpu {med(v, 'read_cpu') * 1e3:8.1f} ms "
              f"wall {med(v, 'read_wall') * 1e3:8.1f} ms")
        for who in peers:
            p = runs[who]
            print(f"         vs {who:7s} cpu {ratio(med(p, 'read_cpu'), med(v, 'read_cpu')):5.2f}x "
                  f"wall {ratio(med(p, 'read_wall'), med(v, 'read_wall')):5.2f}x   "
                  f"(free {med(p, 'free_cpu') * 1e3:7.1f} ms cpu)")
        real = med(v, "real_bytes")
        print(f"         free {med(v, 'free_cpu') * 1e3:7.1f} ms cpu / {med(v, 'free_wall') * 1e3:7.1f} ms wall"
              f" = {med(v, 'free_cpu') / med(v, 'read_cpu'):.3f}x of the read cpu")
        print(f"         peak RSS added {med(v, 'peak_added') / 1e6:7.1f} MB, real frame bytes {real / 1e6:7.1f} MB,"
              f" excess {(med(v, 'peak_added') - real) / 1e6:+7.1f} MB (target <= +64)")
        print(f"         memory_usage {med(v, 'memory_usage') / 1e6:7.1f} MB vs RSS added "
              f"{med(v, 'rss_added') / 1e6:7.1f} MB: {med(v, 'memory_usage') / med(v, 'rss_added'):.3f}x")
        if kind == "text":
            free_line = med(v, "free_cpu") / med(v, "read_cpu")
    return free_line


def operations(args, peers):
    import _velmor_cpp as vm

    rng = random.Random(3)
    n = args.rows
    texts = [None if rng.random() < 0.05 else "  " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 6))) + " "
             for _ in range(n)]
    ints = [None if rng.random() < 0.05 else rng.randint(0, 10**6) for _ in range(n)]
    floats = [None if rng.random() < 0.05 else rng.random() for _ in range(n)]
    cols = {"t": texts, "i": ints, "f": floats}
    frame = vm.Frame.from_dict(cols)
    tcol = frame.column_by_name("t")
    pairs = {
        "drop_nulls": [lambda: vm.drop_nulls(frame)],
        "strip_whitespace": [lambda: vm.strip_whitespace(frame)],
        "normalize_case lower": [lambda: vm.normalize_case(frame, None, "lower")],
        "normalize_case upper": [lambda: vm.normalize_case(frame, None, "upper")],
        "from_dict text": [lambda: vm.Frame.from_dict({"t": texts})],
        "to_python_list text": [lambda: tcol.to_python_list()],
    }
    if "polars" in peers:
        import polars as pl

        df = pl.DataFrame(cols)
        ser = df["t"]
        pl_fns = {
            "drop_nulls": lambda: df.drop_nulls(),
            "strip_whitespace": lambda: df.with_columns(pl.col("t").str.strip_chars()),
            "normalize_case lower": lambda: df.with_columns(pl.col("t").str.to_lowercase()),
            "normalize_case upper": lambda: df.with_columns(pl.col("t").str.to_uppercase()),
            "from_dict text": lambda: pl.DataFrame({"t": texts}),
            "to_python_list text": lambda: ser.to_list(),
        }
        for k in pairs:
            pairs[k].append(pl_fns[k])
    res = interleaved(pairs, args.rounds)
    print(f"== operations on {n} rows, in process, {args.rounds} interleaved rounds (ratio = polars / velmor)")
    for k, v in res.items():
        line = f"{k:22s} velmor cpu {v[0][0] * 1e3:8.1f} ms wall {v[0][1] * 1e3:8.1f} ms"
        if len(v) > 1:
            line += f"   polars cpu {v[1][0] * 1e3:8.1f} ms -> {ratio(v[1][0], v[0][0]):5.2f}x" \
                    f" (wall {ratio(v[1][1], v[0][1]):5.2f}x)"
        print(line)


if __name__ == "__main__":
    parser = make_parser(__doc__, rounds=5)
    args = parser.parse_args()
    peers = [p for p in ("polars", "pandas") if have(p)]
    reads(args, peers)
    operations(args, peers)
