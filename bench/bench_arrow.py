"""Frames through Arrow (_velmor_cpp.arrow) against the peers' own exchange.

The frame is the make_csv.py file of N rows (default 1M: integers, floats,
booleans, short and long texts, about 3 % nulls), read whole. Cases:

- export: pa.table(arrow.export(frame)), in this process (median) and as the
  first call of a fresh process; the RSS it adds against the validity bitmaps
  it makes. Target <= 2 ms CPU, no RSS beyond the bitmaps.
- hand-offs: pl.DataFrame() (POLARS_MAX_THREADS=1) and pd.DataFrame.from_arrow()
  of the export against the same call on a pyarrow table holding the same data
  in pyarrow's own memory. Target ratio <= 1.1.
- text: one text column to pyarrow through the export against to_python_list().
  Target >= 100x.
- to_frame: of the pyarrow table and of a polars frame of the same data, against
  a plain copy (NumPy, into fresh memory) of as many bytes as the buffers each
  hands over. Target <= 2x.
- chunks: export_chunks over the file, every batch pulled by pyarrow and dropped,
  against CsvChunkReader alone, in fresh processes (CPU and added peak RSS).
  Target CPU ratio <= 1.1, peak RSS of a chunk, not of the file.

Figures are CPU time (user + sys), medians of interleaved rounds.

    python bench/bench_arrow.py [--rows N] [--rounds R] [--chunk N]
"""

import json
import os
import subprocess
import sys

os.environ["POLARS_MAX_THREADS"] = "1"

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402
import pyarrow as pa  # noqa: E402

import _velmor_cpp as vm  # noqa: E402
from _velmor_cpp import arrow  # noqa: E402
from bench_common import bench_csv, interleaved, make_parser, ratio  # noqa: E402


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def bitmap_bytes(frame):
    total = 0
    for i in range(frame.num_cols()):
        c = frame.column_by_index(i)
        if c.dtype() != vm.NULL_TYPE and any(c.get_null_mask()):
            total += (c.size() + 63) // 64 * 8
    return total


def owned_copy(table):
    """The table with every buffer copied into pyarrow's own memory."""
    return pa.Table.from_batches([pa.RecordBatch.from_arrays(
        [pa.concat_arrays([c.combine_chunks(), pa.array([], c.type)]) for c in table.columns], names=table.column_names)])


def buffers_of(table):
    return [b for c in table.columns for chunk in c.chunks for b in chunk.buffers() if b is not None]


def plain_copy(block):
    """A fresh copy of block, at memory speed: the baseline of to_frame()."""
    return block.copy()


# The first calls of a fresh process: export(), then pyarrow's import of it
# (through the stream, as pa.table() also looks for pandas on its first call).
FIRST_CALL = r"""
import json, sys, time
import pyarrow as pa
import _velmor_cpp as vm
from _velmor_cpp import arrow
frame, _ = vm.CsvReader().read(sys.argv[1])
c0 = time.process_time()
exporter = arrow.export(frame)
c1 = time.process_time()
table = pa.RecordBatchReader.from_stream(exporter).read_all()
c2 = time.process_time()
print(json.dumps({"export": c1 - c0, "consume": c2 - c1}))
"""

# Added peak RSS: the peak is reset after the imports (Linux clear_refs), so
# that what pyarrow's import touched does not hide it.
CHUNKS = r"""
import json, sys, time
import pyarrow as pa
import _velmor_cpp as vm
from _velmor_cpp import arrow
path, chunk, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status("VmHWM:")
reader = vm.CsvChunkReader()
c0 = time.process_time(); w0 = time.perf_counter()
reader.open(path)
rows = 0
if mode == "reader":
    while (part := reader.next_chunk(chunk)) is not None:
        rows += part[0].num_rows()
        del part
else:
    for batch in pa.RecordBatchReader.from_stream(arrow.export_chunks(reader, chunk)):
        rows += batch.num_rows
        del batch
cpu, wall = time.process_time() - c0, time.perf_counter() - w0
print(json.dumps({"rows": rows, "cpu": cpu, "wall": wall, "added": status("VmHWM:") - base}))
"""


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def child(script, *args):
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    args = make_parser(__doc__, rounds=15, chunk=100_000, fresh=5).parse_args()
    path = bench_csv(None, args.rows)
    frame, _ = vm.CsvReader().read(path)
    text_name = max((n for n in frame.column_names() if frame.dtypes()[n] == "string"),
                    key=lambda n: sum(len(t or "") for t in frame.column_by_name(n).to_python_list()[:1000]))
    print(f"frame {frame.shape()} from {os.path.basename(path)}; texts of '{text_name}'")

    # Export: this process, then the first call of fresh ones.
    r = interleaved({"export": [lambda: pa.table(arrow.export(frame)), lambda: arrow.export(frame)]}, args.rounds)
    (table_cpu, table_wall), (export_cpu, _) = r["export"]
    firsts = [child(FIRST_CALL, path) for _ in range(args.fresh)]
    first_export, first_consume = median(f["export"] for f in firsts), median(f["consume"] for f in firsts)
    before = rss_bytes()
    held = pa.table(arrow.export(frame))
    added = rss_bytes() - before
    print(f"pa.table(arrow.export(frame)): {table_cpu * 1e3:.2f} ms CPU ({table_wall * 1e3:.2f} ms wall), of which "
          f"export() {export_cpu * 1e3:.2f} ms [target <= 2 ms]; first calls of a fresh process: export() "
          f"{first_export * 1e3:.2f} ms, pyarrow reading it {first_consume * 1e3:.2f} ms CPU")
    print(f"  RSS added while the table is held: {added / 2**20:.2f} MiB; validity bitmaps "
          f"{bitmap_bytes(frame) / 2**20:.2f} MiB")

    # Hand-offs against the same call on a pyarrow table of the same data.
    same = owned_copy(held)
    del held
    exporter = arrow.export(frame)
    r = interleaved({
        "polars": [lambda: pl.DataFrame(exporter), lambda: pl.DataFrame(same)],
        "pandas": [lambda: pd.DataFrame.from_arrow(exporter), lambda: pd.DataFrame.from_arrow(same)],
    }, max(3, args.rounds // 3))
    for name, ((ours, _), (theirs, _)) in r.items():
        print(f"{name} of the export {ours * 1e3:.1f} ms CPU, of a pyarrow table {theirs * 1e3:.1f} ms: "
              f"ours / pyarrow's = {ours / theirs:.3f} [target <= 1.1]")

    # One text column: through Arrow against a list of str.
    column = frame.column_by_name(text_name)
    r = interleaved({"text": [lambda: pa.array(arrow.export(column)), column.to_python_list]}, max(3, args.rounds // 3))
    (ours, _), (lst, _) = r["text"]
    print(f"text column to pyarrow {ours * 1e3:.3f} ms CPU, to_python_list {lst * 1e3:.1f} ms: "
          f"{ratio(lst, ours):.0f}x [target >= 100x]")

    # to_frame from pyarrow and polars against a plain copy of what they hand over.
    polars_frame = pl.DataFrame(same)
    sizes = {"pyarrow": sum(b.size for b in buffers_of(same)),
             "polars": sum(b.size for b in buffers_of(pa.table(polars_frame)))}
    blocks = {name: np.ones(size, np.uint8) for name, size in sizes.items()}
    r = interleaved({
        "pyarrow": [lambda: arrow.to_frame(same), lambda: plain_copy(blocks["pyarrow"])],
        "polars": [lambda: arrow.to_frame(polars_frame), lambda: plain_copy(blocks["polars"])],
    }, max(3, args.rounds // 3))
    for name, ((ours, _), (copy, _)) in r.items():
        size = sizes[name]
        print(f"to_frame from {name} {ours * 1e3:.1f} ms CPU, plain copy of its {size / 2**20:.0f} MiB of buffers "
              f"{copy * 1e3:.1f} ms: {ours / copy:.2f}x [target <= 2x]")

    # Chunks, each mode in fresh processes, alternately.
    runs = {"reader": [], "stream": []}
    for _ in range(args.fresh):
        for mode in runs:
            runs[mode].append(child(CHUNKS, path, args.chunk, mode))
    cpu = {m: median(x["cpu"] for x in v) for m, v in runs.items()}
    peak = {m: median(x["added"] for x in v) for m, v in runs.items()}
    size = os.path.getsize(path)
    print(f"chunks of {args.chunk} rows: CsvChunkReader alone {cpu['reader']:.3f} s CPU, pulled by pyarrow through "
          f"export_chunks {cpu['stream']:.3f} s: {cpu['stream'] / cpu['reader']:.3f}x [target <= 1.1]")
    print(f"  added peak RSS: reader {peak['reader'] / 2**20:.0f} MiB, stream {peak['stream'] / 2**20:.0f} MiB; "
          f"file {size / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
