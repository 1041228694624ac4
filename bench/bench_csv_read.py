"""Whole-file CSV read: CsvReader.read against pandas, pyarrow (one thread),
polars (one thread) and Python's csv module, on the file of make_csv.py.

Each reader runs in its own subprocess so that its peak RSS is its own.
Prints per reader the median wall time, the ratio to CsvReader.read, the
throughput, the CPU time (some peers use more than one thread even when
asked not to) and the peak RSS; then the schema scan against the full read.

    python bench/bench_csv_read.py [--rows N] [--runs R] [--path FILE]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from bench_common import bench_csv, make_parser, peak_rss_bytes

READERS = ["velmor", "pandas", "pyarrow", "polars", "csv"]


def cpu_seconds():
    import resource

    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def current_rss_bytes():
    with open("/proc/self/statm") as fh:
        return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def make_reader(name, path):
    """Returns (read function, label) or None when the peer is not installed."""
    if name == "velmor":
        import _velmor_cpp as vm

        reader = vm.CsvReader()
        return lambda: reader.read(path)
    try:
        if name == "pandas":
            import pandas as pd

            return lambda: pd.read_csv(path)
        if name == "pyarrow":
            import pyarrow.csv as pacsv

            opts = pacsv.ReadOptions(use_threads=False)
            return lambda: pacsv.read_csv(path, read_options=opts)
        if name == "polars":
            import polars as pl

            return lambda: pl.read_csv(path)
        if name == "csv":
            import csv

            def read_rows():
                with open(path, newline="", encoding="utf-8") as fh:
                    return list(csv.reader(fh))

            return read_rows
    except ImportError:
        return None
    raise ValueError(name)


def worker(name, path, runs):
    if name == "polars":
        os.environ["POLARS_MAX_THREADS"] = "1"
    fn = make_reader(name, path)
    if fn is None:
        print(json.dumps({"skipped": True}))
        return
    baseline = current_rss_bytes()
    times = []
    cpu = []
    extra = {}
    for i in range(runs):
        c = cpu_seconds()
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
        cpu.append(cpu_seconds() - c)
        if i == 0 and name == "velmor":
            extra["memory_usage"] = result[0].memory_usage()
        del result
    out = {"times": times, "cpu": cpu, "peak_rss": peak_rss_bytes(), "baseline_rss": baseline, **extra}
    if name == "velmor":
        import _velmor_cpp as vm

        reader = vm.CsvReader()
        scans = []
        for _ in range(max(runs, 5)):
            t = time.perf_counter()
            reader.scan_schema(path)
            scans.append(time.perf_counter() - t)
        out["scan_times"] = scans
    print(json.dumps(out))


def main():
    ap = make_parser(__doc__, runs=3)
    ap.add_argument("--path", default=None)
    ap.add_argument("--readers", default=",".join(READERS))
    ap.add_argument("--worker", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.worker:
        worker(args.worker, args.path, args.runs)
        return
    path = bench_csv(args.path, args.rows)
    size_mb = os.path.getsize(path) / 1e6
    print(f"file {path}: {size_mb:.1f} MB, {args.runs} runs per reader, median wall time")

    results = {}
    for name in args.readers.split(","):
        proc = subprocess.run([sys.executable, __file__, "--worker", name, "--path", path, "--runs", str(args.runs)],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            print(f"{name:8s} failed: {proc.stderr.strip().splitlines()[-1] if proc.stderr else proc.returncode}")
            continue
        results[name] = json.loads(proc.stdout.strip().splitlines()[-1])

    base = results.get("velmor")
    base_t = statistics.median(base["times"]) if base else None
    for name, r in results.items():
        if r.get("skipped"):
            print(f"{name:8s} skipped (not installed)")
            continue
        t = statistics.median(r["times"])
        ratio = f"{t / base_t:6.2f}x velmor" if base_t else ""
        cpu = statistics.median(r["cpu"])
        print(f"{name:8s} {t:8.3f} s  {ratio}  {size_mb / t:7.1f} MB/s  cpu {cpu:6.3f} s  "
              f"peak RSS {r['peak_rss'] / 1e6:7.1f} MB (baseline {r['baseline_rss'] / 1e6:.1f} MB)")
    if base:
        mem = base["memory_usage"]
        limit = 1.25 * mem + 64e6
        print(f"velmor frame memory_usage {mem / 1e6:.1f} MB; peak RSS {base['peak_rss'] / 1e6:.1f} MB "
              f"vs limit 1.25x + 64 MB = {limit / 1e6:.1f} MB ({'ok' if base['peak_rss'] <= limit else 'OVER'})")
        scan = statistics.median(base["scan_times"])
        print(f"scan_schema {scan * 1e3:8.3f} ms = {100 * scan / base_t:.3f}% of a full read")
        multiline_case(os.path.dirname(path))


def multiline_case(data_dir, lines=200_000):
    """One quoted field spanning many physical lines: must cost linear time."""
    import _velmor_cpp as vm

    path = os.path.join(data_dir, f"multiline_{lines}.csv")
    if not os.path.exists(path):
        with open(path, "w", newline="") as fh:
            fh.write('a,b\n"' + "line, with \"\"quotes\"\"\n" * lines + '",1\n')
    t = time.perf_counter()
    frame, _ = vm.CsvReader().read(path)
    elapsed = time.perf_counter() - t
    assert frame.num_rows() == 1
    print(f"one quoted field of {lines} lines: {elapsed * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
