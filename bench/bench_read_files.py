"""Whole-file CSV read over five file shapes (make_read_files.py): velmor
CsvReader.read against polars (POLARS_MAX_THREADS=1), pandas, pyarrow
(use_threads=False) and split_floor.cpp, a plain 16-byte boundary scan that
parses nothing and so bounds what any reader can cost.

Every measurement is a fresh subprocess; the contenders take turns within each
of --runs rounds (the starting one rotates), and the medians are reported. A
child times only the read call (getrusage user + sys of all its threads, and
wall time), after its imports, with the cyclic collector paused as in
bench_common.interleaved; peak RSS is the child's own, imports included.
CPU time is the figure to go by on a shared machine (pandas, as installed,
spreads its read over several threads: its wall time is not one core's). The
mixed file adds chunked reads of --chunksize rows: CsvChunkReader against
polars batches (read_csv_batched, or scan_csv().collect_batches() on polars 2,
which dropped it). pyarrow gets newlines_in_values for the multiline file only.

    python bench/bench_read_files.py [--runs 3] [--only numeric,wide] [--big] [--json out.json]

--big adds the mixed file of ten times --rows (1.6 GB at the default).
"""

import argparse
import gc
import hashlib
import json
import os
import platform
import resource
import statistics
import subprocess
import sys
import time

import make_read_files
from bench_common import HERE, make_parser, ratio

CONTENDERS = ["velmor", "polars", "pandas", "pyarrow", "floor"]
CHUNKED = ["velmor_chunked", "polars_chunked"]
LABELS = {"velmor": "velmor", "polars": "polars 1 thread", "pandas": "pandas", "pyarrow": "pyarrow 1 thread",
          "floor": "split floor", "velmor_chunked": "velmor chunked", "polars_chunked": "polars chunked 1t"}
FLOOR_SRC = os.path.join(HERE, "split_floor.cpp")
FLOOR_BIN = os.path.join(make_read_files.DATA, "split_floor")


# ---- child side -------------------------------------------------------------

def make_read(name, path, chunksize, newlines_in_values=False):
    """A function reading path whole and returning (rows, cols); None when the peer is missing."""
    try:
        if name == "velmor":
            import _velmor_cpp as vm

            reader = vm.CsvReader()
            return lambda: reader.read(path)[0].shape()
        if name == "velmor_chunked":
            import _velmor_cpp as vm

            def chunks():
                reader = vm.CsvChunkReader()
                reader.open(path)
                rows = cols = 0
                while (c := reader.next_chunk(chunksize)) is not None:
                    rows += c[0].num_rows()
                    cols = c[0].num_cols()
                reader.close()
                return rows, cols

            return chunks
        if name == "polars":
            import polars as pl

            return lambda: pl.read_csv(path).shape
        if name == "polars_chunked":
            import polars as pl

            if hasattr(pl, "read_csv_batched"):
                def batches():
                    reader = pl.read_csv_batched(path, batch_size=chunksize)
                    rows = cols = 0
                    while (got := reader.next_batches(10)) is not None:
                        rows += sum(b.height for b in got)
                        cols = got[-1].width
                    return rows, cols
            else:
                # polars 2 dropped read_csv_batched; the streaming scan is its successor
                def batches():
                    rows = cols = 0
                    for b in pl.scan_csv(path).collect_batches(chunk_size=chunksize):
                        rows += b.height
                        cols = b.width
                    return rows, cols

            return batches
        if name == "pandas":
            import pandas as pd

            return lambda: pd.read_csv(path).shape
        if name == "pyarrow":
            import pyarrow.csv as pacsv

            opts = pacsv.ReadOptions(use_threads=False)
            # pyarrow refuses line breaks inside quotes unless told; only the multiline file needs it
            parse = pacsv.ParseOptions(newlines_in_values=newlines_in_values)

            def arrow():
                t = pacsv.read_csv(path, read_options=opts, parse_options=parse)
                return t.num_rows, t.num_columns

            return arrow
    except ImportError:
        return None
    raise ValueError(name)


def rss_now():
    with open("/proc/self/statm") as fh:
        return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss():
    # VmHWM rather than ru_maxrss: Linux carries ru_maxrss over from the parent across exec
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def cpu_self():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime, r.ru_stime


def worker(name, path, chunksize, newlines_in_values):
    fn = make_read(name, path, chunksize, newlines_in_values)
    if fn is None:
        print(json.dumps({"skipped": True}))
        return
    gc.collect()
    baseline = rss_now()
    gc.disable()
    (u0, s0), w0 = cpu_self(), time.perf_counter()
    rows, cols = fn()
    wall, (u1, s1) = time.perf_counter() - w0, cpu_self()
    peak = peak_rss()
    # sys apart, as page faults of fresh memory land there
    print(json.dumps({"cpu": (u1 - u0) + (s1 - s0), "sys": s1 - s0, "wall": wall, "peak_rss": peak,
                      "baseline_rss": baseline, "rows": rows, "cols": cols}))


# ---- parent side ------------------------------------------------------------

def build_floor():
    """The split floor binary, rebuilt when its source is newer; None without a compiler."""
    if os.path.exists(FLOOR_BIN) and os.path.getmtime(FLOOR_BIN) >= os.path.getmtime(FLOOR_SRC):
        return FLOOR_BIN
    os.makedirs(os.path.dirname(FLOOR_BIN), exist_ok=True)
    try:
        subprocess.run(["g++", "-O2", "-std=c++20", FLOOR_SRC, "-o", FLOOR_BIN], check=True, capture_output=True,
                       text=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"split floor not built: {getattr(e, 'stderr', '') or e}", file=sys.stderr)
        return None
    return FLOOR_BIN


def run_one(name, path, chunksize, floor, newlines_in_values):
    """One fresh-process measurement: a dict, {"skipped": True}, or {"error": text}."""
    if name == "floor":
        if floor is None:
            return {"skipped": True}
        cmd, env = [floor, path], None
    else:
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", name, "--path", path, "--chunksize",
               str(chunksize)] + (["--newlines-in-values"] if newlines_in_values else [])
        env = dict(os.environ, POLARS_MAX_THREADS="1") if name.startswith("polars") else None
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        tail = proc.stderr.strip().splitlines()
        return {"error": tail[-1] if tail else f"exit {proc.returncode}"}
    r = json.loads(proc.stdout.strip().splitlines()[-1])
    if name == "floor":
        r["rows"] = r["records"] - 1  # the header is a record too
        r["baseline_rss"] = 0
    return r


def warm_cache(path):
    # so that the first contender does not pay for the disk
    with open(path, "rb", buffering=0) as fh:
        while fh.read(8 << 20):
            pass


def bench_file(path, names, runs, chunksize, floor, newlines_in_values):
    samples = {n: [] for n in names}
    dead = {}
    warm_cache(path)
    for r in range(runs):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            if name in dead:
                continue
            got = run_one(name, path, chunksize, floor, newlines_in_values)
            if "skipped" in got or "error" in got:
                dead[name] = got.get("error", "skipped (not installed)")
            else:
                samples[name].append(got)
    out = {}
    for name in names:
        s = samples[name]
        if name in dead or not s:
            out[name] = {"missing": dead.get(name, "no samples")}
            continue
        med = {k: statistics.median(x[k] for x in s) for k in ("cpu", "sys", "wall", "peak_rss", "baseline_rss")}
        out[name] = {"samples": s, **med, "rows": s[0]["rows"], "cols": s[0].get("cols"),
                     "fields": s[0].get("fields")}
    return out


def print_table(shape, path, res):
    size = os.path.getsize(path)
    mb = size / 1e6
    print(f"\n== {shape}: {os.path.basename(path)}, {mb:.1f} MB")
    print(f"{'':18s} {'CPU s':>8s} {'of it sys':>9s} {'wall s':>8s} {'MB/s cpu':>9s} {'peak RSS MB':>12s} "
          f"{'read RSS MB':>12s} {'CPU vs velmor':>14s}")
    base = res.get("velmor", {})
    for name, r in res.items():
        if "missing" in r:
            print(f"{LABELS[name]:18s} {r['missing']}")
            continue
        if name == "floor":
            rel = f"{ratio(base['cpu'], r['cpu']):6.2f}x v/f" if "cpu" in base else ""
        elif name == "polars_chunked" and "cpu" in res.get("velmor_chunked", {}):
            rel = f"{ratio(r['cpu'], res['velmor_chunked']['cpu']):6.2f}x v/ch"
        elif name.endswith("chunked") or name == "velmor" or "cpu" not in base:
            rel = ""
        else:
            rel = f"{ratio(r['cpu'], base['cpu']):6.2f}x"
        added = r["peak_rss"] - r["baseline_rss"] if r["baseline_rss"] else r["peak_rss"]
        print(f"{LABELS[name]:18s} {r['cpu']:8.3f} {r['sys']:9.3f} {r['wall']:8.3f} {mb / r['cpu']:9.1f} "
              f"{r['peak_rss'] / 1e6:12.1f} {added / 1e6:12.1f} {rel:>14s}")
    rows = {n: r["rows"] for n, r in res.items() if "rows" in r}
    if len(set(rows.values())) > 1:
        print("  ROW COUNTS DISAGREE: " + ", ".join(f"{n} {v}" for n, v in rows.items()))
    elif rows:
        print(f"  rows {next(iter(rows.values()))} (all contenders agree)")
    if "cpu" in base:
        parts = [f"{peer}/velmor {both(res[peer], base)}" for peer in ("polars", "pandas", "pyarrow")
                 if "cpu" in res.get(peer, {})]
        if "cpu" in res.get("floor", {}):
            parts.append(f"velmor/floor {both(base, res['floor'])}")
        print("  " + "; ".join(parts) + "  [peer/velmor above 1: velmor faster]")
    vc, pc = res.get("velmor_chunked", {}), res.get("polars_chunked", {})
    if "cpu" in vc and "cpu" in base:
        line = f"  chunked: velmor chunked/whole {both(vc, base)}"
        if "cpu" in pc:
            line += f"; polars chunked/velmor chunked {both(pc, vc)}"
        print(line)


def both(num, den):
    return f"CPU {ratio(num['cpu'], den['cpu']):.2f}x (wall {ratio(num['wall'], den['wall']):.2f}x)"


def per_field(results):
    lines = []
    for shape in ("numeric", "wide"):
        res = results.get(shape, {}).get("contenders", {})
        v, f = res.get("velmor", {}), res.get("floor", {})
        if "cpu" not in v:
            continue
        n = v["rows"] * v["cols"]
        ns = 1e9 * v["cpu"] / n
        floor_ns = 1e9 * f["cpu"] / f["fields"] if "cpu" in f else None
        lines.append((shape, ns, floor_ns, n))
    if not lines:
        return
    print("\nCPU per field (velmor, data fields = rows x cols; floor counts every field it finds)")
    for shape, ns, floor_ns, n in lines:
        fl = f", floor {floor_ns:.2f} ns/field" if floor_ns else ""
        print(f"  {shape:8s} {n:>11,d} fields  velmor {ns:6.2f} ns/field{fl}")
    if len(lines) == 2:
        print(f"  wide/numeric velmor ns/field: {lines[1][1] / lines[0][1]:.2f}x")


def provenance():
    info = {"python": sys.version.split()[0], "machine": platform.machine(), "cpus": os.cpu_count(),
            "time": time.strftime("%Y-%m-%dT%H:%M:%S")}
    root = os.path.dirname(HERE)
    try:
        info["git"] = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], capture_output=True, text=True,
                                     check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--", "src", "include", "bindings"],
                               capture_output=True, text=True).stdout.strip()
        info["dirty_sources"] = bool(dirty)
    except (OSError, subprocess.CalledProcessError):
        pass
    try:
        import _velmor_cpp

        # the module may be rebuilt from uncommitted sources: its own hash tells runs apart
        with open(_velmor_cpp.__file__, "rb") as fh:
            info["module_sha256"] = hashlib.sha256(fh.read()).hexdigest()
        mtime = os.path.getmtime(_velmor_cpp.__file__)
        info["module_mtime"] = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(mtime))
    except ImportError:
        pass
    return info


def main():
    ap = make_parser(__doc__, runs=3, chunksize=100_000)
    ap.add_argument("--only", default=None, help="comma-separated: numeric,mixed,text,wide,multiline,mixed10m")
    ap.add_argument("--big", action="store_true", help="add the mixed file of ten times --rows")
    ap.add_argument("--json", default=None, help="write every sample and median here")
    ap.add_argument("--worker", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--path", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--newlines-in-values", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args.worker, args.path, args.chunksize, args.newlines_in_values)
        return

    shapes = make_read_files.SHAPES + (["mixed10m"] if args.big else [])
    if args.only:
        shapes = args.only.split(",")
        unknown = set(shapes) - set(make_read_files.SHAPES) - {"mixed10m"}
        if unknown:
            ap.error(f"unknown shapes: {', '.join(sorted(unknown))}")
    floor = build_floor()
    paths = {s: make_read_files.ensure(s, args.rows) for s in shapes}
    print(f"{args.runs} runs per contender, fresh process each, medians; chunked reads of {args.chunksize} rows")
    print("MB/s cpu: file size / CPU s; peak RSS: the child's, imports included; read RSS: peak less RSS after "
          "imports;\nCPU vs velmor: peer/velmor (v/ch: against velmor chunked), and velmor/floor (v/f)")
    results = {}
    for shape in shapes:
        names = CONTENDERS + (CHUNKED if shape == "mixed" else [])
        res = bench_file(paths[shape], names, args.runs, args.chunksize, floor, shape == "multiline")
        results[shape] = {"path": paths[shape], "bytes": os.path.getsize(paths[shape]), "contenders": res}
        print_table(shape, paths[shape], res)
    per_field(results)
    if args.json:
        with open(args.json, "w") as fh:
            json.dump({"provenance": provenance(), "runs": args.runs, "chunksize": args.chunksize,
                       "files": results}, fh, indent=1)
        print(f"\nwrote {args.json}")


if __name__ == "__main__":
    main()
