"""Operations and the writer at growing sizes, on the frame read from the mixed
benchmark CSV (make_csv.py), against polars on one thread (POLARS_MAX_THREADS=1)
and pandas.

For each size the file is read once by each library; then every case runs
interleaved (velmor, polars, pandas, velmor, ...) for R rounds after a warm-up.
Figures are CPU time (user + sys), medians; ratio = peer / velmor, above 1
means velmor is faster. Targets: >= 1.3x polars and >= 2.5x pandas for an
operation, >= 1.2x polars for the writer. The last table gives velmor's cost
per row at each size over its cost per row at 1M rows (target <= 1.15 at 10M).

The files are written by make_csv.py on first use (10M rows: about 1.6 GB).

    python bench/bench_ops_scale.py [--sizes 100000,1000000,10000000] [--rounds R] [--peers polars,pandas]
"""

import argparse
import os

os.environ["POLARS_MAX_THREADS"] = "1"

import _velmor_cpp as vm  # noqa: E402
from bench_common import bench_csv, have, interleaved, ratio, scratch_dir  # noqa: E402

WRITERS = ("write",)


def velmor_cases(path, out_dir):
    frame = vm.CsvReader().read(path)[0]
    writer = vm.CsvWriter()
    ordinal = {"category": {c: i for i, c in enumerate(["alpha", "beta", "gamma", "delta", "epsilon", "zeta"])}}
    return {
        "drop_nulls": lambda: vm.drop_nulls(frame),
        "drop_duplicates all columns": lambda: vm.drop_duplicates(frame),
        "drop_duplicates subset=[qty]": lambda: vm.drop_duplicates(frame, ["qty"]),
        "drop_duplicates subset=[category,active]": lambda: vm.drop_duplicates(frame, ["category", "active"]),
        "describe": lambda: frame.describe(),
        "fill_nulls qty, 0": lambda: vm.fill_nulls(frame, 0, ["qty"]),
        "fill_nulls qty, 7": lambda: vm.fill_nulls(frame, 7, ["qty"]),
        "fill_nulls price, 7.5": lambda: vm.fill_nulls(frame, 7.5, ["price"]),
        "fill_nulls note, text": lambda: vm.fill_nulls(frame, "none", ["note"]),
        "cast_types id -> string": lambda: vm.cast_types(frame, {"id": "string"}),
        "cast_types price -> string": lambda: vm.cast_types(frame, {"price": "string"}),
        "safe_divide_columns price/qty": lambda: vm.safe_divide_columns(frame, "price", "qty", "r", 0.0),
        "combine_columns city,category": lambda: vm.combine_columns(frame, ["city", "category"], "-", "combo"),
        "clip_numeric": lambda: vm.clip_numeric(frame, -100.0, 100.0),
        "strip_whitespace": lambda: vm.strip_whitespace(frame),
        "normalize_case lower": lambda: vm.normalize_case(frame, None, "lower"),
        "encode_one_hot_native category": lambda: vm.encode_one_hot_native(frame, ["category"]),
        "encode_ordinal_native category": lambda: vm.encode_ordinal_native(frame, ["category"], ordinal),
        "write": lambda: writer.write(frame, os.path.join(out_dir, "vm.csv")),
    }


def polars_cases(path, out_dir):
    import polars as pl

    df = pl.read_csv(path)
    ordinal = {c: i for i, c in enumerate(["alpha", "beta", "gamma", "delta", "epsilon", "zeta"])}
    nums = ["id", "qty", "price", "score", "ratio", "big"]
    texts = ["city", "category", "code", "note", "comment"]
    stats = (
        [e for c in nums for e in (pl.col(c).count(), pl.col(c).null_count().alias(f"{c}_z"),
                                   pl.col(c).mean().alias(f"{c}_mean"), pl.col(c).min().alias(f"{c}_min"),
                                   pl.col(c).max().alias(f"{c}_max"),
                                   (~pl.col(c).cast(pl.Float64).is_finite()).sum().alias(f"{c}_nf"))]
        + [e for c in texts for e in (pl.col(c).count(), pl.col(c).null_count().alias(f"{c}_z"),
                                      pl.col(c).drop_nulls().n_unique().alias(f"{c}_u"))]
        + [pl.col("active").sum().alias("t"), (~pl.col("active")).sum().alias("f"),
           pl.col("active").null_count().alias("active_z")]
    )
    strs = pl.col(pl.String)
    return {
        "drop_nulls": lambda: df.drop_nulls(),
        "drop_duplicates all columns": lambda: df.unique(keep="first", maintain_order=True),
        "drop_duplicates subset=[qty]": lambda: df.unique(subset=["qty"], keep="first", maintain_order=True),
        "drop_duplicates subset=[category,active]": lambda: df.unique(subset=["category", "active"], keep="first",
                                                                      maintain_order=True),
        "describe": lambda: df.select(stats),
        "fill_nulls qty, 0": lambda: df.with_columns(pl.col("qty").fill_null(0)),
        "fill_nulls qty, 7": lambda: df.with_columns(pl.col("qty").fill_null(7)),
        "fill_nulls price, 7.5": lambda: df.with_columns(pl.col("price").fill_null(7.5)),
        "fill_nulls note, text": lambda: df.with_columns(pl.col("note").fill_null("none")),
        "cast_types id -> string": lambda: df.with_columns(pl.col("id").cast(pl.Utf8)),
        "cast_types price -> string": lambda: df.with_columns(pl.col("price").cast(pl.Utf8)),
        "safe_divide_columns price/qty": lambda: df.with_columns(
            pl.when(pl.col("qty") != 0).then(pl.col("price") / pl.col("qty")).otherwise(0.0).alias("r")),
        "combine_columns city,category": lambda: df.with_columns(
            pl.concat_str(["city", "category"], separator="-").alias("combo")),
        "clip_numeric": lambda: df.with_columns(pl.col(pl.Int64).clip(-100, 100), pl.col(pl.Float64).clip(-100.0, 100.0)),
        "strip_whitespace": lambda: df.with_columns(strs.str.strip_chars()),
        "normalize_case lower": lambda: df.with_columns(strs.str.to_lowercase()),
        "encode_one_hot_native category": lambda: df.to_dummies(["category"]),
        "encode_ordinal_native category": lambda: df.with_columns(
            pl.col("category").replace_strict(ordinal, default=None)),
        "write": lambda: df.write_csv(os.path.join(out_dir, "pl.csv")),
    }


def pandas_cases(path, out_dir):
    import numpy as np
    import pandas as pd

    df = pd.read_csv(path)
    ordinal = {c: i for i, c in enumerate(["alpha", "beta", "gamma", "delta", "epsilon", "zeta"])}
    nums = ["id", "qty", "price", "score", "ratio", "big"]
    texts = ["city", "category", "code", "note", "comment"]
    strs = [c for c in texts]

    def describe():
        out = {}
        for c in nums:
            s = df[c]
            out[c] = (s.count(), s.isna().sum(), s.mean(), s.min(), s.max(), (~np.isfinite(s.dropna())).sum())
        for c in texts:
            s = df[c]
            out[c] = (s.count(), s.isna().sum(), s.nunique())
        return out

    ints = [c for c in df.columns if df[c].dtype.kind in "if"]
    return {
        "drop_nulls": lambda: df.dropna(),
        "drop_duplicates all columns": lambda: df.drop_duplicates(),
        "drop_duplicates subset=[qty]": lambda: df.drop_duplicates(["qty"]),
        "drop_duplicates subset=[category,active]": lambda: df.drop_duplicates(["category", "active"]),
        "describe": describe,
        "fill_nulls qty, 0": lambda: df.fillna({"qty": 0}),
        "fill_nulls qty, 7": lambda: df.fillna({"qty": 7}),
        "fill_nulls price, 7.5": lambda: df.fillna({"price": 7.5}),
        "fill_nulls note, text": lambda: df.fillna({"note": "none"}),
        "cast_types id -> string": lambda: df.astype({"id": "str"}),
        "cast_types price -> string": lambda: df.astype({"price": "str"}),
        "safe_divide_columns price/qty": lambda: df.assign(r=(df["price"] / df["qty"]).where(df["qty"] != 0, 0.0)),
        "combine_columns city,category": lambda: df.assign(combo=df["city"] + "-" + df["category"]),
        "clip_numeric": lambda: df.assign(**{c: df[c].clip(-100, 100) for c in ints}),
        "strip_whitespace": lambda: df.assign(**{c: df[c].str.strip() for c in strs}),
        "normalize_case lower": lambda: df.assign(**{c: df[c].str.lower() for c in strs}),
        "encode_one_hot_native category": lambda: pd.get_dummies(df, columns=["category"]),
        "encode_ordinal_native category": lambda: df.assign(category=df["category"].map(ordinal)),
        "write": lambda: df.to_csv(os.path.join(out_dir, "pd.csv"), index=False),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--peers", default="polars,pandas")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    peers = [p for p in args.peers.split(",") if p and have(p)]
    per_row = {}
    misses = []
    for rows in sizes:
        path = bench_csv(None, rows)
        with scratch_dir() as out_dir:
            sides = [velmor_cases(path, out_dir)]
            sides += [{"polars": polars_cases, "pandas": pandas_cases}[p](path, out_dir) for p in peers]
            pairs = {name: [side[name] for side in sides] for name in sides[0] if args.only in name}
            res = interleaved(pairs, args.rounds)
            del sides, pairs
        print(f"\nrows={rows} rounds={args.rounds}; CPU ms (wall ms); ratio = peer / velmor")
        head = f"{'operation':42s} {'velmor':>18s}"
        for p in peers:
            head += f" {p:>18s} {'ratio':>6s}"
        print(head)
        for name, figures in res.items():
            (cpu, wall), rest = figures[0], figures[1:]
            per_row.setdefault(name, {})[rows] = cpu / rows
            line = f"{name:42s} {cpu * 1e3:8.1f} ({wall * 1e3:7.1f})"
            for peer, (pc, pw) in zip(peers, rest):
                r = ratio(pc, cpu)
                line += f" {pc * 1e3:8.1f} ({pw * 1e3:7.1f}) {r:5.2f}x"
                target = (1.2 if name in WRITERS else 1.3) if peer == "polars" else 2.5
                if r < target:
                    misses.append(f"{rows} {name} vs {peer} {r:.2f}x (target {target}x)")
            print(line, flush=True)
    if 1_000_000 in sizes and len(sizes) > 1:
        print("\nvelmor CPU per row / CPU per row at 1M rows (target <= 1.15 at 10M)")
        print(f"{'operation':42s}" + "".join(f" {s:>10d}" for s in sizes))
        for name, by in per_row.items():
            base = by[1_000_000]
            print(f"{name:42s}" + "".join(f" {by[s] / base:10.2f}" for s in sizes))
    print("\nbelow target: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
