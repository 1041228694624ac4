"""Peak memory of a chunked read that selects one int column of a wide text file.

The chunked reader exists for files larger than memory, so what it holds should be the
selected columns of one chunk plus a fixed buffer, whatever the unselected columns carry.
Each read runs in a fresh process; the figure is the peak RSS it adds over the process
after import. Target: added peak <= 64 MB + 3 x the selected column's bytes (8 per row
plus its null mask).

    python bench/bench_chunk_memory.py [--rows N] [--chunk N] [--runs R]
"""

import json
import os
import random
import string
import subprocess
import sys

from bench_common import HERE, make_parser

CHILD = r"""
import json, resource, sys, time
import _velmor_cpp as vm
path, chunk = sys.argv[1], int(sys.argv[2])
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
config = vm.CsvConfig()
config.usecols = ["id"]
reader = vm.CsvChunkReader(config)
start = time.process_time()
reader.open(path)
rows = 0
while (part := reader.next_chunk(chunk)) is not None:
    rows += part[0].num_rows()
reader.close()
cpu = time.process_time() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"rows": rows, "added": peak - base, "cpu": cpu}))
"""


def wide_csv(rows):
    """One int column and twelve text columns of 16 to 40 characters, written once."""
    path = os.path.join(HERE, "data", f"wide_{rows}.csv")
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(7)
    letters = string.ascii_letters + "     "
    pool = ["".join(rng.choice(letters) for _ in range(rng.randint(16, 40))).strip() or "x" for _ in range(4096)]
    with open(path + ".tmp", "w") as out:
        out.write("id," + ",".join(f"t{i}" for i in range(12)) + "\n")
        for r in range(rows):
            out.write(str(r) + "," + ",".join(pool[rng.randrange(4096)] for _ in range(12)) + "\n")
    os.replace(path + ".tmp", path)
    return path


def main():
    args = make_parser(__doc__, rows=1_000_000, chunk=500_000, runs=3).parse_args()
    path = wide_csv(args.rows)
    size_mb = os.path.getsize(path) / 1e6
    results = []
    for _ in range(args.runs):
        out = subprocess.run([sys.executable, "-c", CHILD, path, str(args.chunk)], check=True,
                             capture_output=True, text=True).stdout
        results.append(json.loads(out))
    added = sorted(r["added"] for r in results)[len(results) // 2]
    cpu = sorted(r["cpu"] for r in results)[len(results) // 2]
    column_bytes = args.rows * 8 + args.rows // 8
    limit = 64e6 + 3 * column_bytes
    print(f"chunked read, usecols=['id'], {args.rows} rows, {size_mb:.0f} MB file, chunks of {args.chunk}")
    print(f"  added peak RSS {added / 1e6:.1f} MB (median of {args.runs}), limit {limit / 1e6:.1f} MB: "
          f"{'met' if added <= limit else 'NOT met'}; CPU {cpu:.3f} s")


if __name__ == "__main__":
    main()
