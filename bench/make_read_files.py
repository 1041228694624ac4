"""Writes the CSV files of bench_read_files.py into bench/data/ (git-ignored),
each only when it is missing. Every file comes from its own seeded generator,
so the same arguments always give the same bytes.

    numeric    --rows rows: ints of assorted widths, floats in repr and 2-6 decimals, a few nulls
    mixed      the make_csv.py file (bench_<rows>.csv); mixed10m is ten times as many rows (--big only)
    text       --rows rows, mostly text: codes, words, sentences, quoted commas and quotes, UTF-8
    wide       rows/200 rows (5,000 at the default) x 2,000 columns of small ints and short floats
    multiline  --rows rows, a fair share with LF (and some CRLF) line breaks inside a quoted field

    python bench/make_read_files.py [--rows N] [--big] [--only numeric,text,...]
"""

import csv
import os
import random
import sys

from bench_common import HERE, bench_csv, make_parser

DATA = os.path.join(HERE, "data")
SHAPES = ["numeric", "mixed", "text", "wide", "multiline"]
WIDE_COLS = 2000

WORDS = ["quick", "brown", "fox", "jumps", "over", "lazy", "dog", "naïve", "café", "résumé", "data", "clean",
         "value", "table", "column", "row", "field", "quote", "comma", "empty", "river", "stone", "paper", "light",
         "north", "south", "engine", "signal", "market", "garden", "window", "silver", "orbit", "winter", "harbour"]
NAMES = ["Ana", "Björn", "Chloé", "Dmitri", "Eun-ji", "François", "Grete", "Håkon", "Inés", "Jürgen", "Kenji",
         "Léa", "Miloš", "Nuño", "Oğuz", "Paweł", "Quentin", "Renée", "Søren", "Tomás", "Ulla", "Wen", "Zoë"]
SURNAMES = ["Smith", "Müller", "García", "Nowak", "Østergaard", "Dubois", "Rossi", "Yılmaz", "Kowalski", "Sato",
            "Novák", "Larsen", "O'Brien", "Fernández", "Schäfer", "Ivanova", "Papadopoulos", "Nguyễn"]
CITIES = ["Oslo", "Zürich", "São Paulo", "Kraków", "Montréal", "Reykjavík", "Lyon", "Málaga", "東京", "Αθήνα",
          "Nairobi", "Austin", "Göteborg", "Córdoba", "Москва", "Dublin", "Łódź", "서울"]
STATUS = ["open", "closed", "pending", "shipped", "returned", "cancelled"]
COUNTRIES = ["NO", "CH", "BR", "PL", "CA", "IS", "FR", "ES", "JP", "GR", "KE", "US", "SE", "AR", "RU", "IE", "KR"]


def path_of(shape, rows):
    if shape == "mixed":
        return os.path.join(DATA, f"bench_{rows}.csv")
    if shape == "mixed10m":
        return os.path.join(DATA, f"bench_{10 * rows}.csv")
    if shape == "wide":
        return os.path.join(DATA, f"wide_{wide_rows(rows)}x{WIDE_COLS}.csv")
    return os.path.join(DATA, f"{shape}_{rows}.csv")


def wide_rows(rows):
    return max(100, rows // 200)


def sentence(rng, lo, hi):
    return " ".join(rng.choices(WORDS, k=rng.randint(lo, hi)))


def numeric_rows(rng, rows):
    yield ["id", "i8", "u16", "i32", "i64", "f_repr_a", "f_repr_b", "f_repr_c", "price", "rate", "qty", "f4"]
    for i in range(rows):
        r = rng.random()
        yield [
            str(i),
            str(rng.randint(-128, 127)),
            str(rng.randint(0, 65535)),
            "" if r < 0.02 else str(rng.randint(-2**31, 2**31 - 1)),
            str(rng.randint(-10**14, 10**14)),
            repr(rng.random()),
            "" if r > 0.99 else repr(rng.gauss(0, 1000)),
            repr(rng.uniform(-1, 1) * 10 ** rng.randint(-8, 8)),
            f"{rng.uniform(0, 5000):.2f}",
            f"{rng.random():.5f}",
            f"{rng.uniform(-100, 100):.2f}",
            "" if 0.5 < r < 0.53 else f"{rng.gauss(50, 20):.3f}",
        ]


def text_rows(rng, rows):
    yield ["code", "status", "country", "name", "email", "city", "title", "description", "note", "tags"]
    for i in range(rows):
        name = f"{rng.choice(NAMES)} {rng.choice(SURNAMES)}"
        r = rng.random()
        if r < 0.15:
            note = sentence(rng, 3, 8) + ", " + sentence(rng, 2, 5)  # quoted for its comma
        elif r < 0.22:
            note = 'she wrote "' + sentence(rng, 1, 4) + '", then left'  # doubled quotes
        elif r < 0.27:
            note = ""
        else:
            note = sentence(rng, 2, 9)
        yield [
            f"{rng.choice('ABCDEFGHJK')}{rng.choice('XYZ')}-{rng.randint(0, 99999):05d}",
            rng.choice(STATUS),
            rng.choice(COUNTRIES),
            name,
            f"user{rng.randint(0, 10**6)}@{rng.choice(WORDS)}.example",
            rng.choice(CITIES),
            sentence(rng, 2, 5).title(),
            sentence(rng, 8, 19),
            note,
            ";".join(rng.choices(WORDS, k=rng.randint(1, 4))),
        ]


def wide_rows_of(rng, rows):
    yield [f"c{j}" for j in range(WIDE_COLS)]
    ints = [str(v) for v in range(-99, 1000)]
    floats = [f"{v / 100:.2f}" for v in range(0, 10000)]
    half = WIDE_COLS // 2
    for _ in range(rows):
        # alternating blocks of int and float columns keep each column's type fixed
        yield rng.choices(ints, k=half) + rng.choices(floats, k=WIDE_COLS - half)


def multiline_rows(rng, rows):
    yield ["id", "n", "label", "body", "count", "score", "tag"]
    for i in range(rows):
        r = rng.random()
        if r < 0.25:
            body = "\n".join(sentence(rng, 2, 5) for _ in range(rng.randint(2, 5)))
        elif r < 0.30:
            body = "\r\n".join(sentence(rng, 2, 5) for _ in range(rng.randint(2, 4)))
        elif r < 0.35:
            body = 'line one, "quoted"\nline two'
        else:
            body = sentence(rng, 3, 11)
        yield [str(i), str(rng.randint(-10**6, 10**6)), rng.choice(STATUS), body, str(rng.randint(0, 999)),
               f"{rng.uniform(0, 100):.3f}", rng.choice(COUNTRIES)]


GENERATORS = {"numeric": (numeric_rows, 1), "text": (text_rows, 2), "wide": (wide_rows_of, 3),
              "multiline": (multiline_rows, 4)}
SEED = 20250101


def write(shape, rows, path):
    gen, salt = GENERATORS[shape]
    n = wide_rows(rows) if shape == "wide" else rows
    rng = random.Random(SEED * 10 + salt)
    tmp = path + ".tmp"  # an interrupted run leaves no half file that passes as done
    with open(tmp, "w", newline="", encoding="utf-8") as fh:
        csv.writer(fh, lineterminator="\n").writerows(gen(rng, n))
    os.replace(tmp, path)


def ensure(shape, rows):
    """The path of shape's file for rows, written first if missing."""
    path = path_of(shape, rows)
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    print(f"writing {path} ...", file=sys.stderr, flush=True)
    if shape in ("mixed", "mixed10m"):
        bench_csv(path, 10 * rows if shape == "mixed10m" else rows)
    else:
        write(shape, rows, path)
    print(f"wrote {path}: {os.path.getsize(path) / 1e6:.1f} MB", file=sys.stderr, flush=True)
    return path


def main():
    ap = make_parser(__doc__)
    ap.add_argument("--big", action="store_true", help="also the mixed file of ten times --rows")
    ap.add_argument("--only", default=None, help="comma-separated shapes")
    args = ap.parse_args()
    shapes = args.only.split(",") if args.only else SHAPES + (["mixed10m"] if args.big else [])
    for shape in shapes:
        path = ensure(shape, args.rows)
        print(f"{shape:10s} {path}  {os.path.getsize(path) / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
