"""Frame.from_dict with and without a dtype hint equal to the values' own type,
for each column type, from Python lists (about 5 % None) and from NumPy arrays.

A hint that names the type the values would be inferred as must cost nothing
over no hint. Figures are CPU time (user + sys) in ms, medians; "first" is the
first call of a fresh process (NumPy imported, the values built), "warm" the
median of --rounds calls after it, hinted and unhinted interleaved.

    python bench/bench_from_dict.py [--rows N] [--rounds R] [--fresh F]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # NumPy's idle BLAS threads spin on CPU time

from bench_common import cpu_now, make_parser  # noqa: E402

KINDS = ["INT64", "FLOAT64", "BOOL", "STRING"]
SOURCES = ["list", "numpy"]


def make_values(kind, source, rows):
    import random

    import numpy as np

    rng = random.Random(kind)
    if source == "numpy":
        gen = np.random.default_rng(7)
        return {
            "INT64": lambda: gen.integers(-(10**12), 10**12, rows, dtype=np.int64),
            "FLOAT64": lambda: gen.uniform(-1e4, 1e4, rows),
            "BOOL": lambda: gen.random(rows) < 0.5,
            "STRING": lambda: np.array([f"s{i % 997}" for i in range(rows)]),
        }[kind]()
    make = {
        "INT64": lambda: rng.randrange(-(10**12), 10**12),
        "FLOAT64": lambda: rng.uniform(-1e4, 1e4),
        "BOOL": lambda: rng.random() < 0.5,
        "STRING": lambda: f"s{rng.randrange(997)}",
    }[kind]
    return [None if rng.random() < 0.05 else make() for _ in range(rows)]


def worker(kind, source, rows, rounds, hinted_first):
    import _velmor_cpp as vm

    values = make_values(kind, source, rows)
    hint = {"c": getattr(vm.DType, kind)}
    calls = {"hinted": lambda: vm.Frame.from_dict({"c": values}, hint),
             "inferred": lambda: vm.Frame.from_dict({"c": values})}
    order = ["hinted", "inferred"] if hinted_first else ["inferred", "hinted"]
    out = {"first": {}, "warm": {k: [] for k in calls}}
    # Only the first of the two calls is a first call of the process.
    c0 = cpu_now()
    calls[order[0]]()
    out["first"][order[0]] = cpu_now() - c0
    for _ in range(rounds):
        for k in order:
            c0 = cpu_now()
            calls[k]()
            out["warm"][k].append(cpu_now() - c0)
    out["warm"] = {k: statistics.median(v) for k, v in out["warm"].items()}
    print(json.dumps(out))


def main():
    parser = make_parser(__doc__, rounds=9, fresh=5)
    parser.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        kind, source, first = args.worker
        worker(kind, source, args.rows, args.rounds, first == "hinted")
        return
    print(f"rows={args.rows}; CPU ms, medians: first call of a fresh process ({args.fresh} processes per side), "
          f"warm ({args.rounds} rounds)")
    print(f"{'case':16s} {'first hinted':>13s} {'first inferred':>15s} {'warm hinted':>12s} {'warm inferred':>14s}"
          f" {'ratio':>6s}")
    for kind in KINDS:
        for source in SOURCES:
            firsts = {"hinted": [], "inferred": []}
            warms = {"hinted": [], "inferred": []}
            for i in range(2 * args.fresh):
                first = "hinted" if i % 2 == 0 else "inferred"
                proc = subprocess.run([sys.executable, __file__, "--rows", str(args.rows), "--rounds",
                                       str(args.rounds), "--worker", kind, source, first],
                                      check=True, capture_output=True, text=True)
                res = json.loads(proc.stdout)
                firsts[first].append(res["first"][first])
                for k, v in res["warm"].items():
                    warms[k].append(v)
            fh, fi = (statistics.median(firsts[k]) * 1e3 for k in ("hinted", "inferred"))
            wh, wi = (statistics.median(warms[k]) * 1e3 for k in ("hinted", "inferred"))
            print(f"{kind + ' ' + source:16s} {fh:13.2f} {fi:15.2f} {wh:12.2f} {wi:14.2f} {wh / wi:5.2f}x")
    print("ratio = warm hinted / warm inferred; about 1 is the target")


if __name__ == "__main__":
    main()
