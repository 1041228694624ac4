"""Writes a deterministic, realistic CSV for the reader benchmarks.

Twelve columns: integers, floats, booleans, short and long text (quoted
commas, doubled quotes, non-ASCII letters) and empty fields standing for
nulls. Output goes to bench/data/ (git-ignored).

    python bench/make_csv.py [--rows N] [--out PATH]
"""

import csv
import os
import random

from bench_common import make_parser

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "data", "bench_1000000.csv")

CITIES = ["Oslo", "Zürich", "São Paulo", "Kraków", "Montréal", "Reykjavík", "Lyon", "Málaga",
          "Tokyo", "Nairobi", "Austin", "Göteborg", "Córdoba", "Perth", "Dublin", "Łódź"]
CATEGORIES = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta"]
WORDS = ["quick", "brown", "fox", "jumps", "over", "lazy", "dog", "naïve", "café", "résumé",
         "data", "clean", "value", "table", "column", "row", "field", "quote", "comma", "empty"]


def sentence(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def make_row(rng, i):
    qty = "" if rng.random() < 0.03 else str(rng.randint(-500, 50_000))
    price = f"{rng.uniform(0, 2000):.2f}"
    score = "" if rng.random() < 0.05 else repr(rng.gauss(0, 1))
    ratio = f"{rng.uniform(0, 1):.6e}"
    active = "" if rng.random() < 0.02 else rng.choice(["true", "false", "True", "FALSE"])
    city = rng.choice(CITIES)
    category = rng.choice(CATEGORIES)
    code = f"{rng.choice('ABCDEFGH')}{rng.randint(0, 99999):05d}"
    r = rng.random()
    if r < 0.2:
        note = sentence(rng, 4, 12) + ", " + sentence(rng, 2, 6)
    elif r < 0.3:
        note = 'he said "' + sentence(rng, 1, 4) + '" twice'
    elif r < 0.35:
        note = ""
    else:
        note = sentence(rng, 3, 15)
    comment = sentence(rng, 1, 3)
    big = str(rng.randint(10**12, 10**15))
    return [str(i), qty, price, score, ratio, active, city, category, code, note, comment, big]


def main():
    ap = make_parser(__doc__, seed=20240611)
    ap.add_argument("--out", default=DEFAULT_OUT)
    args = ap.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    rng = random.Random(args.seed)
    with open(args.out, "w", newline="", encoding="utf-8") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["id", "qty", "price", "score", "ratio", "active", "city", "category", "code", "note",
                    "comment", "big"])
        for i in range(args.rows):
            w.writerow(make_row(rng, i))
    print(f"wrote {args.out}: {args.rows} rows, {os.path.getsize(args.out) / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
