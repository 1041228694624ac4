"""Writing a mixed frame to CSV: velmor's CsvWriter against pandas' to_csv.

Usage: python bench/bench_csv_write.py [--rows N] [--runs R]
"""

import os
import random
import tempfile

import _velmor_cpp as vm
from bench_common import make_parser, median_time, null_sprinkler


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


def main():
    args = make_parser(__doc__, runs=5).parse_args()

    columns = make_columns(args.rows)
    frame = vm.Frame.from_dict(columns)
    writer = vm.CsvWriter()

    with tempfile.TemporaryDirectory() as tmp:
        ours_path = os.path.join(tmp, "velmor.csv")
        t_ours = median_time(lambda: writer.write(frame, ours_path), args.runs)
        size_mb = os.path.getsize(ours_path) / 1e6

        try:
            import pandas as pd
        except ImportError:
            print(f"write {args.rows} rows x {frame.num_cols()} cols ({size_mb:.1f} MB): "
                  f"velmor {t_ours:.3f}s; pandas not installed")
            return

        df = pd.DataFrame(
            {
                "id": pd.array(columns["id"], dtype="Int64"),
                "value": pd.array(columns["value"], dtype="Float64"),
                "ratio": pd.array(columns["ratio"], dtype="Float64"),
                "flag": pd.array(columns["flag"], dtype="boolean"),
                "word": pd.array(columns["word"], dtype=object),
                "note": pd.array(columns["note"], dtype=object),
            }
        )
        pandas_path = os.path.join(tmp, "pandas.csv")
        t_pandas = median_time(lambda: df.to_csv(pandas_path, index=False), max(1, min(args.runs, 3)))

    print(
        f"write {args.rows} rows x {frame.num_cols()} cols ({size_mb:.1f} MB): "
        f"velmor {t_ours:.3f}s, pandas to_csv {t_pandas:.3f}s, ratio {t_pandas / t_ours:.1f}x faster"
    )


if __name__ == "__main__":
    main()
