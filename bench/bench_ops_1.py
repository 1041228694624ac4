"""Null handling, duplicate removal and casting against their pandas equivalents.

    python bench/bench_ops_1.py [--rows N] [--repeat K]

One line per case: median wall time of velmor, of pandas, and the ratio
velmor / pandas (below 1 means velmor is faster).
"""

import random

import _velmor_cpp as vm
from bench_common import make_parser, median_time, null_sprinkler


def make_columns(rows, seed=1):
    rng = random.Random(seed)
    cats = [f"cat_{i:02d}" for i in range(50)]

    maybe = null_sprinkler(rng)
    return {
        "id": [maybe(rng.randrange(10**9)) for _ in range(rows)],
        "cat": [maybe(rng.choice(cats)) for _ in range(rows)],
        "small": [maybe(rng.randrange(10)) for _ in range(rows)],
        "value": [maybe(rng.random() * 1000.0) for _ in range(rows)],
        "flag": [maybe(rng.random() < 0.5) for _ in range(rows)],
        "num_text": [maybe(str(rng.randrange(-(10**6), 10**6))) for _ in range(rows)],
        "float_text": [maybe(f"{rng.random() * 1000.0:.3f}") for _ in range(rows)],
    }


def main():
    args = make_parser(__doc__, repeat=5).parse_args()

    columns = make_columns(args.rows)
    frame = vm.Frame.from_dict(columns)
    # Rows repeated many times over: 1000 distinct rows in the whole frame.
    few_distinct = {k: v[:1000] * (args.rows // 1000) for k, v in columns.items()}
    frame_dups = vm.Frame.from_dict(few_distinct)

    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None:
        df = pd.DataFrame(columns)
        df_dups = pd.DataFrame(few_distinct)
        df_int = df.astype({"id": "Int64"})

    fill_map = {"id": 0, "cat": "0", "small": 0, "value": 0.0, "flag": False, "num_text": "0", "float_text": "0"}

    cases = [
        ("drop_nulls", lambda: vm.drop_nulls(frame), lambda: df.dropna()),
        ("fill_nulls", lambda: vm.fill_nulls(frame, "0"), lambda: df.fillna(fill_map)),
    ]
    for keep, pd_keep in (("first", "first"), ("last", "last"), ("none", False)):
        cases += [
            (
                f"drop_duplicates many dups subset=[cat,small] keep={keep}",
                lambda keep=keep: vm.drop_duplicates(frame, ["cat", "small"], keep),
                lambda pd_keep=pd_keep: df.drop_duplicates(["cat", "small"], keep=pd_keep),
            ),
            (
                f"drop_duplicates few dups all columns keep={keep}",
                lambda keep=keep: vm.drop_duplicates(frame, None, keep),
                lambda pd_keep=pd_keep: df.drop_duplicates(keep=pd_keep),
            ),
            (
                f"drop_duplicates repeated rows all columns keep={keep}",
                lambda keep=keep: vm.drop_duplicates(frame_dups, None, keep),
                lambda pd_keep=pd_keep: df_dups.drop_duplicates(keep=pd_keep),
            ),
        ]
    cases += [
        (
            "cast_types string->int64",
            lambda: vm.cast_types(frame, {"num_text": "int64"}, "coerce"),
            lambda: df.assign(num_text=pd.to_numeric(df["num_text"], errors="coerce").astype("Int64")),
        ),
        (
            "cast_types string->float64",
            lambda: vm.cast_types(frame, {"float_text": "float64"}, "coerce"),
            lambda: df.assign(float_text=pd.to_numeric(df["float_text"], errors="coerce")),
        ),
        (
            "cast_types int64->string",
            lambda: vm.cast_types(frame, {"id": "string"}),
            lambda: df_int.astype({"id": "str"}),
        ),
    ]

    print(f"rows={args.rows} repeat={args.repeat}")
    for name, ours, theirs in cases:
        t_ours = median_time(ours, args.repeat)
        if pd is None:
            print(f"{name:55s} velmor {t_ours * 1000:8.1f} ms   pandas  (not installed)")
            continue
        t_pd = median_time(theirs, args.repeat)
        print(f"{name:55s} velmor {t_ours * 1000:8.1f} ms   pandas {t_pd * 1000:8.1f} ms   ratio {t_ours / t_pd:5.2f}")


if __name__ == "__main__":
    main()
