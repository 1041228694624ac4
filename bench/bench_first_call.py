"""First calls in a fresh process against warm ones, for the operations of
bench_ops_scale.py, against polars on one thread (POLARS_MAX_THREADS=1) and
pandas.

A pipeline calls each operation once, on memory nobody has touched yet, so
that is the figure that counts. Each sample is its own process: it reads the
benchmark CSV (make_csv.py), runs the case once on a 100-row frame (so that
lazy imports and code pages are not charged to the first call), then times
the first call on the full frame and then the warm call (the lower of two
more). Processes go round the libraries in turn (velmor, polars, pandas,
velmor, ...) so that all see the same machine load; figures are medians over
the runs of CPU time (user + sys of every thread, getrusage), with wall time
and minor page faults beside them. ratio = peer / velmor (above 1: velmor is
faster); first/warm is velmor's first call over its warm call.

    python bench/bench_first_call.py [--sizes 100000,1000000] [--runs 5] [--only drop_nulls] [--peers polars,pandas]
        [--json out.json]
"""

import argparse
import gc
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

os.environ["POLARS_MAX_THREADS"] = "1"

HERE = os.path.dirname(os.path.abspath(__file__))
LEAVE_OUT = ("write",)  # the writer has its own benchmarks


def usage():
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_utime + ru.ru_stime, ru.ru_utime, ru.ru_minflt


def measure(fn):
    c0, u0, f0 = usage()
    w0 = time.perf_counter()
    fn()  # the result is dropped inside the window, so freeing it counts too
    w1 = time.perf_counter()
    c1, u1, f1 = usage()
    return {"cpu": c1 - c0, "user": u1 - u0, "wall": w1 - w0, "faults": f1 - f0}


def child(lib, case, path, head_path):
    import bench_ops_scale as scale

    make = {"velmor": scale.velmor_cases, "polars": scale.polars_cases, "pandas": scale.pandas_cases}[lib]
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as out_dir:
        make(head_path, out_dir)[case]()
        fn = make(path, out_dir)[case]
        gc.collect()
        gc.disable()
        first = measure(fn)
        warm = min((measure(fn) for _ in range(2)), key=lambda m: m["cpu"])
    print(json.dumps({"first": first, "warm": warm, "maxrss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


def head_file(path, out_dir, rows=100):
    head = os.path.join(out_dir, "head.csv")
    with open(path, "rb") as src, open(head, "wb") as dst:
        for i, line in enumerate(src):
            if i > rows:
                break
            dst.write(line)
    return head


def run_child(lib, case, path, head):
    out = subprocess.run([sys.executable, __file__, "--child", lib, case, path, head], check=True,
                         capture_output=True, text=True, env=dict(os.environ, POLARS_MAX_THREADS="1"))
    return json.loads(out.stdout.strip().splitlines()[-1])


def med(samples, phase, key):
    return statistics.median(s[phase][key] for s in samples)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        sys.path.insert(0, HERE)
        child(*sys.argv[2:6])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peers", default="polars,pandas")
    parser.add_argument("--only", default="", help="comma-separated substrings; a case runs if its name holds one")
    parser.add_argument("--json", default="", help="write every sample here")
    args = parser.parse_args()
    sys.path.insert(0, HERE)
    from bench_common import bench_csv, have, scratch_dir
    import bench_ops_scale as scale

    peers = [p for p in args.peers.split(",") if p and have(p)]
    libs = ["velmor"] + peers
    wanted = [w for w in args.only.split(",") if w]
    with scratch_dir() as tmp:
        probe = head_file(bench_csv(None, 100_000), tmp)
        names = [n for n in scale.velmor_cases(probe, tmp) if n not in LEAVE_OUT]
    names = [n for n in names if not wanted or any(w in n for w in wanted)]
    everything = {}
    for rows in [int(s) for s in args.sizes.split(",")]:
        path = bench_csv(None, rows)
        samples = {(n, lib): [] for n in names for lib in libs}
        with scratch_dir() as tmp:
            head = head_file(path, tmp)
            for _ in range(args.runs):
                for n in names:
                    for lib in libs:
                        samples[(n, lib)].append(run_child(lib, n, path, head))
        everything[rows] = {f"{n}|{lib}": s for (n, lib), s in samples.items()}
        print(f"\nrows={rows} runs={args.runs} (a fresh process each); CPU ms, first call / warm call "
              f"(first-call wall ms, first-call minor faults); ratio = peer / velmor, first and warm")
        head_line = f"{'operation':42s} {'velmor first/warm':>20s} {'(wall, faults)':>16s} {'f/w':>5s}"
        for p in peers:
            head_line += f" {p + ' first/warm':>20s} {'ratio f/w':>11s}"
        print(head_line)
        for n in names:
            v = samples[(n, "velmor")]
            vf, vw = med(v, "first", "cpu"), med(v, "warm", "cpu")
            line = (f"{n:42s} {vf * 1e3:9.1f} /{vw * 1e3:8.1f}  ({med(v, 'first', 'wall') * 1e3:6.1f},"
                    f"{med(v, 'first', 'faults'):7.0f}) {vf / vw if vw else 0:5.2f}")
            for p in peers:
                s = samples[(n, p)]
                pf, pw = med(s, "first", "cpu"), med(s, "warm", "cpu")
                line += f" {pf * 1e3:9.1f} /{pw * 1e3:8.1f} {pf / vf:5.2f}/{pw / vw:5.2f}"
            print(line, flush=True)
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(everything, fh)


if __name__ == "__main__":
    main()
