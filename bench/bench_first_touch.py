"""Fresh memory written once, by how it is mapped (first_touch.cpp), as a
distribution over fresh processes: median, 90th percentile and worst of CPU
time (user + sys) and wall time, interleaved across modes so that each sees
the same machine. --load N runs N processes beside it that keep mapping,
writing and unmapping 1 GiB blocks, so that free memory is churned and the
kernel may have to compact it to find a huge page.

    python bench/bench_first_touch.py [--runs 25] [--mib 2,8,32,280] [--modes plain,populate,huge] [--load 0]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CHURN = r"""
import mmap, sys
while True:
    m = mmap.mmap(-1, 1 << 30)
    for i in range(0, 1 << 30, 4096):
        m[i] = 1
    m.close()
"""


def build(out_dir):
    exe = os.path.join(out_dir, "first_touch")
    subprocess.run(["g++", "-O2", "-std=c++20", os.path.join(HERE, "first_touch.cpp"), "-o", exe], check=True)
    return exe


def p90(xs):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(0.9 * (len(xs) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=25)
    parser.add_argument("--mib", default="2,8,32,280")
    parser.add_argument("--modes", default="plain,populate,huge")
    parser.add_argument("--load", type=int, default=0)
    args = parser.parse_args()
    modes = args.modes.split(",")
    sizes = [int(s) for s in args.mib.split(",")]
    with open("/sys/kernel/mm/transparent_hugepage/enabled") as fh:
        thp = fh.read().strip()
    loaders = [subprocess.Popen([sys.executable, "-c", CHURN]) for _ in range(args.load)]
    try:
        with tempfile.TemporaryDirectory() as tmp:
            exe = build(tmp)
            samples = {(m, s): [] for m in modes for s in sizes}
            for _ in range(args.runs):
                for s in sizes:
                    for m in modes:
                        out = subprocess.run([exe, m, str(s)], check=True, capture_output=True, text=True)
                        samples[(m, s)].append(json.loads(out.stdout))
    finally:
        for p in loaders:
            p.kill()
            p.wait()
    print(f"THP: {thp}; {args.runs} fresh processes per case, {args.load} churning loaders; ms")
    print(f"{'MiB':>5s} {'mode':9s} {'cpu med':>8s} {'p90':>8s} {'max':>8s} {'sys med':>8s} {'wall med':>8s} "
          f"{'p90':>8s} {'max':>8s} {'faults':>7s} {'huge MiB':>8s}")
    for s in sizes:
        for m in modes:
            xs = samples[(m, s)]
            cpu = [x["cpu"] * 1e3 for x in xs]
            wall = [x["wall"] * 1e3 for x in xs]
            print(f"{s:5d} {m:9s} {statistics.median(cpu):8.2f} {p90(cpu):8.2f} {max(cpu):8.2f} "
                  f"{statistics.median(x['sys'] * 1e3 for x in xs):8.2f} {statistics.median(wall):8.2f} "
                  f"{p90(wall):8.2f} {max(wall):8.2f} {statistics.median(x['faults'] for x in xs):7.0f} "
                  f"{statistics.median(x['huge_kb'] for x in xs) / 1024:8.1f}")


if __name__ == "__main__":
    main()
