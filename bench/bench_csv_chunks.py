"""Chunked CSV read (chunks of 100,000 rows) against a whole-file CsvReader.read
of the make_csv.py file. Each mode runs in its own subprocess so that its peak
RSS is its own; the chunked run keeps no chunk beyond the current one.

    python bench/bench_csv_chunks.py [--rows N] [--runs R] [--chunksize C]
"""

import argparse
import json
import statistics
import subprocess
import sys
import time

from bench_common import bench_csv, make_parser, peak_rss_bytes


def worker(mode, path, runs, chunksize):
    import _velmor_cpp as vm

    times = []
    rows = 0
    for _ in range(runs):
        start = time.perf_counter()
        if mode == "whole":
            frame, _ = vm.CsvReader().read(path)
            rows = frame.num_rows()
            del frame
        else:
            reader = vm.CsvChunkReader()
            reader.open(path)
            rows = 0
            while (chunk := reader.next_chunk(chunksize)) is not None:
                rows += chunk[0].num_rows()
                del chunk
            reader.close()
        times.append(time.perf_counter() - start)
    print(json.dumps({"times": times, "rows": rows, "peak_rss": peak_rss_bytes()}))


def main():
    ap = make_parser(__doc__, runs=3, chunksize=100_000)
    ap.add_argument("--path", default=None)
    ap.add_argument("--worker", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        worker(args.worker, args.path, args.runs, args.chunksize)
        return
    path = bench_csv(args.path, args.rows)
    results = {}
    for mode in ("whole", "chunked"):
        proc = subprocess.run([sys.executable, __file__, "--worker", mode, "--path", path, "--runs", str(args.runs),
                               "--chunksize", str(args.chunksize)], check=True, capture_output=True, text=True)
        results[mode] = json.loads(proc.stdout)
    whole = statistics.median(results["whole"]["times"])
    chunked = statistics.median(results["chunked"]["times"])
    for mode, label in (("whole", "CsvReader.read"), ("chunked", f"CsvChunkReader x{args.chunksize}")):
        r = results[mode]
        print(f"{label:28s} {statistics.median(r['times']):7.3f} s  rows {r['rows']:>9}  "
              f"peak RSS {r['peak_rss'] / 2**20:7.1f} MB")
    print(f"chunked / whole time: {chunked / whole:.2f}x")


if __name__ == "__main__":
    main()
