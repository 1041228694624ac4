"""Writing a frame to CSV: CsvWriter against pandas' to_csv and polars' write_csv (one thread).

The writers take turns, run after run, so all see the same machine load; each
line gives the median wall and CPU time (user + sys) and the file size. The
"floats" shape has float columns only, to show the cost of their 17-digit form
(polars writes the shortest form instead, so its file is smaller).

    python bench/bench_csv_write.py [--rows N] [--runs R] [--shape mixed|floats]
"""

import os
import random
import resource
import statistics
import time

os.environ.setdefault("POLARS_MAX_THREADS", "1")  # read when polars is imported

import _velmor_cpp as vm
from bench_common import make_parser, null_sprinkler, scratch_dir


def make_columns(rows, seed=42):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "Zürich", "naïve", "東京", "x"]
    long_texts = [
        'He said "hello, world" and left',
        "line one\nline two, with comma",
        "plain long text without any special characters at all",
        "=SUM(A1:A9), a formula-looking cell",
        "café, crème brûlée; \"quoted\"\r\nnext",
    ]

    maybe_null = null_sprinkler(rng)
    return {
        "id": [maybe_null(i * 7919 - 3_000_000) for i in range(rows)],
        "value": [maybe_null(rng.uniform(-1e6, 1e6)) for _ in range(rows)],
        "ratio": [maybe_null(rng.random()) for _ in range(rows)],
        "flag": [maybe_null(rng.random() < 0.5) for _ in range(rows)],
        "word": [maybe_null(rng.choice(words)) for _ in range(rows)],
        "note": [maybe_null(rng.choice(long_texts)) for _ in range(rows)],
    }


def make_float_columns(rows, seed=7):
    rng = random.Random(seed)
    maybe_null = null_sprinkler(rng)
    return {
        "value": [maybe_null(rng.uniform(-1e6, 1e6)) for _ in range(rows)],
        "ratio": [maybe_null(rng.random()) for _ in range(rows)],
        "price": [maybe_null(round(rng.uniform(0, 1000), 2)) for _ in range(rows)],
    }


def make_writers(columns, directory):
    """(name, write function, output path) for velmor and each installed peer."""
    frame = vm.Frame.from_dict(columns)
    writer = vm.CsvWriter()
    path = os.path.join(directory, "velmor.csv")
    writers = [("velmor", lambda: writer.write(frame, path), path)]
    try:
        import pandas as pd

        kinds = {int: "Int64", float: "Float64", bool: "boolean"}
        df = pd.DataFrame({
            name: pd.array(values, dtype=kinds.get(type(next(v for v in values if v is not None)), object))
            for name, values in columns.items()
        })
        pandas_path = os.path.join(directory, "pandas.csv")
        writers.append(("pandas", lambda: df.to_csv(pandas_path, index=False), pandas_path))
    except ImportError:
        pass
    try:
        import polars as pl

        pf = pl.DataFrame(columns)
        polars_path = os.path.join(directory, "polars.csv")
        writers.append(("polars", lambda: pf.write_csv(polars_path), polars_path))
    except ImportError:
        pass
    return writers


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def main():
    parser = make_parser(__doc__, runs=5)
    parser.add_argument("--shape", choices=["mixed", "floats"], default="mixed")
    args = parser.parse_args()
    columns = make_columns(args.rows) if args.shape == "mixed" else make_float_columns(args.rows)

    with scratch_dir() as tmp:
        writers = make_writers(columns, tmp)
        wall = {name: [] for name, _, _ in writers}
        cpu = {name: [] for name, _, _ in writers}
        for run in range(args.runs + 1):  # the first round warms up
            for name, write, _ in writers:
                c, t = cpu_seconds(), time.perf_counter()
                write()
                t, c = time.perf_counter() - t, cpu_seconds() - c
                if run:
                    wall[name].append(t)
                    cpu[name].append(c)
        sizes = {name: os.path.getsize(path) / 1e6 for name, _, path in writers}

    print(f"write {args.rows} rows x {len(columns)} cols ({args.shape}), median of {args.runs} interleaved runs")
    ours = statistics.median(cpu["velmor"])
    for name, _, _ in writers:
        c = statistics.median(cpu[name])
        print(f"{name:7s} wall {statistics.median(wall[name]):7.3f} s  cpu {c:7.3f} s  "
              f"cpu ratio {c / ours:5.1f}x  file {sizes[name]:6.1f} MB")


if __name__ == "__main__":
    main()
