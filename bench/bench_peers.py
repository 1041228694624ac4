"""Operations, summary statistics, construction and the writer against polars on
one thread (POLARS_MAX_THREADS=1) and pandas, on one mixed frame.

The frame has N rows (default 1M) of 8 columns with about 5 % nulls: an int key
with 100k distinct values, a wide int id, a float, a bool, a text category (50
values), a short name, and integers and floats held as text. Every case returns
a whole frame (or, for describe, the statistics velmor computes: count, nulls,
mean, min, max, non-finite count, distinct texts, true/false counts, computed
the same way by each peer).

Figures are CPU time (user + sys), medians of interleaved rounds in one process
(velmor, polars, pandas, velmor, ...); ratio = peer / velmor, so above 1 means
velmor is faster. The targets are >= 2x pandas and >= 1x polars.

    python bench/bench_peers.py [--rows N] [--rounds R] [--only SUBSTRING]
"""

import math
import os
import random

os.environ["POLARS_MAX_THREADS"] = "1"

import _velmor_cpp as vm  # noqa: E402
from bench_common import have, interleaved, make_parser, null_sprinkler, ratio, scratch_dir  # noqa: E402

CATS = [f"cat_{i:02d}" for i in range(50)]
NAMES = ["ann", "bo", "carla", "dmitri", "eve", "fatima", "gus", "hiro", "ines", "jon"]


def make_columns(rows, seed=11):
    rng = random.Random(seed)
    maybe = null_sprinkler(rng)
    return {
        "k": [maybe(rng.randrange(100_000)) for _ in range(rows)],
        "id": [maybe(rng.randrange(-(10**12), 10**12)) for _ in range(rows)],
        "v": [maybe(rng.uniform(-1e4, 1e4)) for _ in range(rows)],
        "flag": [maybe(rng.random() < 0.5) for _ in range(rows)],
        "cat": [maybe(rng.choice(CATS)) for _ in range(rows)],
        "name": [maybe(f"{rng.choice(NAMES)}{rng.randrange(100)}") for _ in range(rows)],
        "num_text": [maybe(str(rng.randrange(-(10**6), 10**6))) for _ in range(rows)],
        "float_text": [maybe(f"{rng.uniform(0, 1000):.3f}") for _ in range(rows)],
    }


def numeric_columns(rows, seed=12):
    rng = random.Random(seed)
    maybe = null_sprinkler(rng)
    return {
        "a": [maybe(rng.randrange(-(10**9), 10**9)) for _ in range(rows)],
        "b": [maybe(rng.randrange(1000)) for _ in range(rows)],
        "x": [maybe(rng.uniform(-1e3, 1e3)) for _ in range(rows)],
        "y": [maybe(rng.gauss(0, 1)) for _ in range(rows)],
    }


def id_array(cols):
    import numpy as np

    return np.arange(len(cols["k"]), dtype=np.int64)


def velmor_cases(cols, num_cols, out_dir):
    frame = vm.Frame.from_dict(cols)
    ids = id_array(cols)
    numeric = vm.Frame.from_dict(num_cols)
    writer = vm.CsvWriter()
    ordinal = {"cat": {c: i for i, c in enumerate(CATS)}}
    return {
        "drop_duplicates subset=[k]": lambda: vm.drop_duplicates(frame, ["k"]),
        "drop_duplicates subset=[cat,flag]": lambda: vm.drop_duplicates(frame, ["cat", "flag"]),
        "drop_duplicates all columns": lambda: vm.drop_duplicates(frame),
        "describe": lambda: frame.describe(),
        "drop_nulls": lambda: vm.drop_nulls(frame),
        "fill_nulls one int column": lambda: vm.fill_nulls(frame, 0, ["id"]),
        "fill_nulls one int column, fill 7": lambda: vm.fill_nulls(frame, 7, ["id"]),
        "fill_nulls one text column": lambda: vm.fill_nulls(frame, "none", ["name"]),
        "cast_types int64 -> string": lambda: vm.cast_types(frame, {"id": "string"}),
        "cast_types float64 -> string": lambda: vm.cast_types(frame, {"v": "string"}),
        "cast_types text -> int64": lambda: vm.cast_types(frame, {"num_text": "int64"}, "coerce"),
        "cast_types text -> float64": lambda: vm.cast_types(frame, {"float_text": "float64"}, "coerce"),
        "safe_divide_columns": lambda: vm.safe_divide_columns(frame, "v", "k", "ratio", 0.0),
        "combine_columns": lambda: vm.combine_columns(frame, ["cat", "name"], "-", "combo"),
        "clip_numeric": lambda: vm.clip_numeric(frame, -100.0, 100.0),
        "encode_one_hot_native": lambda: vm.encode_one_hot_native(frame, ["cat"]),
        "encode_ordinal_native": lambda: vm.encode_ordinal_native(frame, ["cat"], ordinal),
        "from_dict short texts": lambda: vm.Frame.from_dict({"name": cols["name"]}),
        "from_dict mixed": lambda: vm.Frame.from_dict(cols),
        "from_dict int64 array, hinted": lambda: vm.Frame.from_dict({"id": ids}, {"id": vm.DType.INT64}),
        "write numeric frame": lambda: writer.write(numeric, os.path.join(out_dir, "vm_num.csv")),
        "write mixed frame": lambda: writer.write(frame, os.path.join(out_dir, "vm_mixed.csv")),
    }


def polars_cases(cols, num_cols, out_dir):
    import polars as pl

    df = pl.DataFrame(cols)
    numeric = pl.DataFrame(num_cols)
    ids = id_array(cols)
    ordinal = {c: i for i, c in enumerate(CATS)}
    nums = ["k", "id", "v"]
    texts = ["cat", "name", "num_text", "float_text"]
    stats = (
        [e for c in nums for e in (pl.col(c).count().alias(f"{c}_n"), pl.col(c).null_count().alias(f"{c}_z"),
                                   pl.col(c).mean().alias(f"{c}_mean"), pl.col(c).min().alias(f"{c}_min"),
                                   pl.col(c).max().alias(f"{c}_max"),
                                   (~pl.col(c).cast(pl.Float64).is_finite()).sum().alias(f"{c}_nf"))]
        + [e for c in texts for e in (pl.col(c).count().alias(f"{c}_n"), pl.col(c).null_count().alias(f"{c}_z"),
                                      pl.col(c).drop_nulls().n_unique().alias(f"{c}_u"))]
        + [pl.col("flag").sum().alias("flag_t"), (~pl.col("flag")).sum().alias("flag_f"),
           pl.col("flag").null_count().alias("flag_z")]
    )
    return {
        "drop_duplicates subset=[k]": lambda: df.unique(subset=["k"], keep="first", maintain_order=True),
        "drop_duplicates subset=[cat,flag]": lambda: df.unique(subset=["cat", "flag"], keep="first",
                                                               maintain_order=True),
        "drop_duplicates all columns": lambda: df.unique(keep="first", maintain_order=True),
        "describe": lambda: df.select(stats),
        "drop_nulls": lambda: df.drop_nulls(),
        "fill_nulls one int column": lambda: df.with_columns(pl.col("id").fill_null(0)),
        "fill_nulls one int column, fill 7": lambda: df.with_columns(pl.col("id").fill_null(7)),
        "fill_nulls one text column": lambda: df.with_columns(pl.col("name").fill_null("none")),
        "cast_types int64 -> string": lambda: df.with_columns(pl.col("id").cast(pl.Utf8)),
        "cast_types float64 -> string": lambda: df.with_columns(pl.col("v").cast(pl.Utf8)),
        "cast_types text -> int64": lambda: df.with_columns(pl.col("num_text").cast(pl.Int64, strict=False)),
        "cast_types text -> float64": lambda: df.with_columns(pl.col("float_text").cast(pl.Float64, strict=False)),
        "safe_divide_columns": lambda: df.with_columns(
            pl.when(pl.col("k") != 0).then(pl.col("v") / pl.col("k")).otherwise(0.0).alias("ratio")),
        "combine_columns": lambda: df.with_columns(pl.concat_str(["cat", "name"], separator="-").alias("combo")),
        "clip_numeric": lambda: df.with_columns(pl.col("k").clip(-100, 100), pl.col("id").clip(-100, 100),
                                                pl.col("v").clip(-100.0, 100.0)),
        "encode_one_hot_native": lambda: df.to_dummies(["cat"]),
        "encode_ordinal_native": lambda: df.with_columns(pl.col("cat").replace_strict(ordinal, default=None)),
        "from_dict short texts": lambda: pl.DataFrame({"name": cols["name"]}),
        "from_dict mixed": lambda: pl.DataFrame(cols),
        "from_dict int64 array, hinted": lambda: pl.DataFrame({"id": ids}, schema={"id": pl.Int64}),
        "write numeric frame": lambda: numeric.write_csv(os.path.join(out_dir, "pl_num.csv")),
        "write mixed frame": lambda: df.write_csv(os.path.join(out_dir, "pl_mixed.csv")),
    }


def pandas_cases(cols, num_cols, out_dir):
    import numpy as np
    import pandas as pd

    df = pd.DataFrame(cols)
    numeric = pd.DataFrame(num_cols)
    ids = id_array(cols)
    ordinal = {c: i for i, c in enumerate(CATS)}
    nums = ["k", "id", "v"]
    texts = ["cat", "name", "num_text", "float_text"]

    def describe():
        out = {}
        for c in nums:
            s = df[c]
            out[c] = (s.count(), s.isna().sum(), s.mean(), s.min(), s.max(), (~np.isfinite(s.dropna())).sum())
        for c in texts:
            s = df[c]
            out[c] = (s.count(), s.isna().sum(), s.nunique())
        f = df["flag"]
        out["flag"] = ((f == True).sum(), (f == False).sum(), f.isna().sum())  # noqa: E712
        return out

    return {
        "drop_duplicates subset=[k]": lambda: df.drop_duplicates(["k"]),
        "drop_duplicates subset=[cat,flag]": lambda: df.drop_duplicates(["cat", "flag"]),
        "drop_duplicates all columns": lambda: df.drop_duplicates(),
        "describe": describe,
        "drop_nulls": lambda: df.dropna(),
        "fill_nulls one int column": lambda: df.fillna({"id": 0}),
        "fill_nulls one int column, fill 7": lambda: df.fillna({"id": 7}),
        "fill_nulls one text column": lambda: df.fillna({"name": "none"}),
        "cast_types int64 -> string": lambda: df.astype({"id": "str"}),
        "cast_types float64 -> string": lambda: df.astype({"v": "str"}),
        "cast_types text -> int64": lambda: df.assign(
            num_text=pd.to_numeric(df["num_text"], errors="coerce").astype("Int64")),
        "cast_types text -> float64": lambda: df.assign(float_text=pd.to_numeric(df["float_text"], errors="coerce")),
        "safe_divide_columns": lambda: df.assign(ratio=(df["v"] / df["k"]).where(df["k"] != 0, 0.0)),
        "combine_columns": lambda: df.assign(combo=df["cat"] + "-" + df["name"]),
        "clip_numeric": lambda: df.assign(k=df["k"].clip(-100, 100), id=df["id"].clip(-100, 100),
                                          v=df["v"].clip(-100.0, 100.0)),
        "encode_one_hot_native": lambda: pd.get_dummies(df, columns=["cat"]),
        "encode_ordinal_native": lambda: df.assign(cat=df["cat"].map(ordinal)),
        "from_dict short texts": lambda: pd.DataFrame({"name": cols["name"]}),
        "from_dict mixed": lambda: pd.DataFrame(cols),
        "from_dict int64 array, hinted": lambda: pd.DataFrame({"id": ids}, dtype="int64"),
        "write numeric frame": lambda: numeric.to_csv(os.path.join(out_dir, "pd_num.csv"), index=False),
        "write mixed frame": lambda: df.to_csv(os.path.join(out_dir, "pd_mixed.csv"), index=False),
    }


def main():
    parser = make_parser(__doc__, rounds=7)
    parser.add_argument("--only", default="", help="run only the cases whose name contains this")
    args = parser.parse_args()
    cols = make_columns(args.rows)
    num_cols = numeric_columns(args.rows)
    peers = [p for p in ("polars", "pandas") if have(p)]
    with scratch_dir() as out_dir:
        sides = [velmor_cases(cols, num_cols, out_dir)]
        sides += [{"polars": polars_cases, "pandas": pandas_cases}[p](cols, num_cols, out_dir) for p in peers]
        pairs = {name: [side[name] for side in sides] for name in sides[0] if args.only in name}
        res = interleaved(pairs, args.rounds)

    print(f"rows={args.rows} rounds={args.rounds}; CPU ms (wall ms); ratio = peer / velmor, target >= 1x polars, "
          f">= 2x pandas")
    head = f"{'operation':34s} {'velmor':>18s}"
    for p in peers:
        head += f" {p:>18s} {'ratio':>6s}"
    print(head)
    misses = []
    for name, figures in res.items():
        (cpu, wall), rest = figures[0], figures[1:]
        line = f"{name:34s} {cpu * 1e3:8.1f} ({wall * 1e3:7.1f})"
        for peer, (pc, pw) in zip(peers, rest):
            r = ratio(pc, cpu)
            line += f" {pc * 1e3:8.1f} ({pw * 1e3:7.1f}) {r:5.2f}x"
            if r < (1.0 if peer == "polars" else 2.0) and not math.isinf(r):
                misses.append(f"{name} vs {peer} {r:.2f}x")
        print(line)
    print("below target: " + ("; ".join(misses) if misses else "none"))


if __name__ == "__main__":
    main()
