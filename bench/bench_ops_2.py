"""Text cleaning, renaming, clipping, safe division, combination and encoding
against their pandas equivalents on one mixed frame.

Usage: python bench/bench_ops_2.py [--rows N] [--repeat K]
Each line: median wall time of ours, of pandas, and pandas / ours (above 1
means we are faster).
"""

import random

import _velmor_cpp as vm
from bench_common import make_parser, median_times, null_sprinkler

FIRST = ["Alice", "bob", "CAROL", "dave", "Eve", "frank", "Grace", "heidi", "o'neil", "mary-jane"]
LAST = ["smith", "JONES", "Brown", "taylor", "wilson", "DAVIES", "evans", "Thomas", "roberts", "van_dyke"]
CITIES = ["Berlin", "london", "PARIS", "Rome", "madrid", "Oslo", "vienna", "Lisbon"]
PAD = ["", " ", "  ", "\t", " \n"]


def make_columns(rows, seed=7):
    rng = random.Random(seed)
    maybe = null_sprinkler(rng, 0.05)
    return {
        "name": [
            maybe(f"{rng.choice(PAD)}{rng.choice(FIRST)} {rng.choice(LAST)}{rng.choice(PAD)}") for _ in range(rows)
        ],
        "city": [maybe(rng.choice(CITIES)) for _ in range(rows)],
        "qty": [maybe(rng.randint(-20, 200)) for _ in range(rows)],
        "price": [maybe(round(rng.uniform(-10.0, 500.0), 2)) for _ in range(rows)],
        "flag": [maybe(rng.random() < 0.5) for _ in range(rows)],
    }


def main():
    args = make_parser(__doc__, repeat=7).parse_args()

    cols = make_columns(args.rows)
    frame = vm.Frame.from_dict(cols)
    ordinal = {c: i for i, c in enumerate(CITIES)}

    try:
        import pandas as pd
    except ImportError:
        pd = None
    df = pd.DataFrame(cols) if pd is not None else None

    def pandas_divide(d):
        den = d["qty"].where(d["qty"] != 0)
        return d.assign(ratio=(d["price"] / den).fillna(0.0))

    cases = [
        (
            "strip_whitespace",
            lambda: vm.strip_whitespace(frame),
            lambda: df.assign(name=df["name"].str.strip(), city=df["city"].str.strip()),
        ),
        (
            "normalize_case lower",
            lambda: vm.normalize_case(frame, case_type="lower"),
            lambda: df.assign(name=df["name"].str.lower(), city=df["city"].str.lower()),
        ),
        (
            "normalize_case upper",
            lambda: vm.normalize_case(frame, case_type="upper"),
            lambda: df.assign(name=df["name"].str.upper(), city=df["city"].str.upper()),
        ),
        (
            "normalize_case title",
            lambda: vm.normalize_case(frame, case_type="title"),
            lambda: df.assign(name=df["name"].str.title(), city=df["city"].str.title()),
        ),
        (
            "rename_columns",
            lambda: vm.rename_columns(frame, {"qty": "quantity", "price": "unit_price"}),
            lambda: df.rename(columns={"qty": "quantity", "price": "unit_price"}),
        ),
        (
            "clip_numeric",
            lambda: vm.clip_numeric(frame, lower=0, upper=100, subset=["qty", "price"]),
            lambda: df.assign(qty=df["qty"].clip(0, 100), price=df["price"].clip(0, 100)),
        ),
        (
            "safe_divide_columns",
            lambda: vm.safe_divide_columns(frame, "price", "qty", "ratio"),
            lambda: pandas_divide(df),
        ),
        (
            "combine_columns",
            lambda: vm.combine_columns(frame, ["city", "name"], "|", "key"),
            lambda: df.assign(key=df["city"].str.cat(df["name"], sep="|", na_rep="")),
        ),
        (
            "encode_one_hot_native",
            lambda: vm.encode_one_hot_native(frame, ["city"]),
            lambda: df.join(pd.get_dummies(df["city"], prefix="city", dtype="int64")),
        ),
        (
            "encode_ordinal_native",
            lambda: vm.encode_ordinal_native(frame, ["city"], {"city": ordinal}),
            lambda: df.assign(city_ordinal=df["city"].map(ordinal)),
        ),
    ]

    print(f"rows={args.rows} repeat={args.repeat}" + (f" pandas={pd.__version__}" if pd is not None else ""))
    for name, ours, theirs in cases:
        t_ours, t_pd = median_times(ours, theirs if df is not None else None, args.repeat)
        if t_pd is None:
            print(f"{name:24s} ours {t_ours * 1e3:8.1f} ms   pandas (not installed)")
            continue
        print(f"{name:24s} ours {t_ours * 1e3:8.1f} ms   pandas {t_pd * 1e3:8.1f} ms   ratio {t_pd / t_ours:5.2f}x")

if __name__ == "__main__":
    main()
