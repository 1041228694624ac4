"""Peak memory of reading a very wide CSV file: a header of C columns and one
data row (C = 10k, 100k, 1M by default), so that whatever a reader keeps per
column shows, not what it keeps per row.

Each case runs in a fresh process; the figure is the peak RSS (ru_maxrss) it
adds over the process after import, next to the result's memory_usage():
whole-file read, scan_schema, a chunked reader's open and first next_chunk,
and its second next_chunk once the types are locked (chunks of one row of a
two-row file). "over" = added RSS - memory_usage, per column. CPU is user +
sys of the call.

memory_usage() counts the column objects, names and reserved values, not the
frame's name index nor the blocks its columns' values and masks are held in,
so "over" cannot reach 0 for any producer of a frame: compare with from_dict,
which builds the same frame from Python lists.

    python bench/bench_wide_memory.py [--cols 10000,100000,1000000] [--runs R]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

from bench_common import HERE

DATA = os.path.join(HERE, "data")

CHILD = r"""
import json, resource, sys, time
import _velmor_cpp as vm
mode, path, cols = sys.argv[1], sys.argv[2], int(sys.argv[3])
if mode == "from_dict":
    values = {f"c{i}": [i % 1000] for i in range(cols)}
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
start = time.process_time()
usage = None
if mode == "read":
    frame, _ = vm.CsvReader().read(path)
    usage = frame.memory_usage()
elif mode == "scan_schema":
    schema, _ = vm.CsvReader().scan_schema(path)
    assert len(schema) == cols
elif mode in ("chunk first", "chunk locked"):
    reader = vm.CsvChunkReader()
    reader.open(path)
    frame, _ = reader.next_chunk(1)
    if mode == "chunk locked":
        del frame
        frame, _ = reader.next_chunk(1)
    usage = frame.memory_usage()
elif mode == "from_dict":
    frame = vm.Frame.from_dict(values)
    usage = frame.memory_usage()
cpu = time.process_time() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"added": peak - base, "usage": usage, "cpu": cpu}))
"""

MODES = ["read", "scan_schema", "chunk first", "chunk locked", "from_dict"]


def wide_file(cols, rows):
    """A header c0..c{cols-1} and rows rows of small ints, written once under bench/data/."""
    path = os.path.join(DATA, f"very_wide_{cols}x{rows}.csv")
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    with open(path + ".tmp", "w") as out:
        out.write(",".join(f"c{i}" for i in range(cols)) + "\n")
        for r in range(rows):
            out.write(",".join(str((i + r) % 1000) for i in range(cols)) + "\n")
    os.replace(path + ".tmp", path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cols", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print("peak RSS added (MB, median of fresh processes), memory_usage (MB), over per column (bytes), CPU (s)")
    print(f"{'columns':>9s} {'case':14s} {'added':>9s} {'usage':>9s} {'over/col':>9s} {'cpu':>7s}")
    for cols in (int(c) for c in args.cols.split(",")):
        one_row = wide_file(cols, 1)
        two_rows = wide_file(cols, 2)
        for mode in MODES:
            path = two_rows if mode == "chunk locked" else one_row
            runs = []
            for _ in range(args.runs):
                out = subprocess.run([sys.executable, "-c", CHILD, mode, path, str(cols)], check=True,
                                     capture_output=True, text=True).stdout
                runs.append(json.loads(out))
            added = statistics.median(r["added"] for r in runs)
            cpu = statistics.median(r["cpu"] for r in runs)
            usage = runs[0]["usage"]
            shown = f"{usage / 1e6:9.1f}" if usage is not None else f"{'-':>9s}"
            over = f"{(added - usage) / cols:9.0f}" if usage is not None else f"{added / cols:9.0f}"
            print(f"{cols:9d} {mode:14s} {added / 1e6:9.1f} {shown} {over} {cpu:7.3f}")


if __name__ == "__main__":
    main()
