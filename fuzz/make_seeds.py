"""Seed corpus for the fuzz targets, taken from the tests and examples.

Every target reads a 16-byte option prefix and then CSV-like text, so each
text found becomes two seeds: one with the default options (zero prefix) and
one with options picked from a hash of the text.

The target of frames described by runs (fuzz_large_ops, see runs_case.hpp)
gets seeds of its own in RUNS_DIR: two per operation, on frames of every
column type with nulls, repeated values and ramps, and two whose texts are
referred to by a row selection that outlives them.

usage: python3 fuzz/make_seeds.py OUT_DIR [RUNS_DIR]
"""

import ast
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PREFIX = 16
MAX_SEED = 4096


def python_texts(path):
    """String and bytes constants of a test module that hold a line break."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant):
            if isinstance(node.value, str) and "\n" in node.value:
                yield node.value.encode("utf-8", "surrogateescape")
            elif isinstance(node.value, bytes) and b"\n" in node.value:
                yield node.value


LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", '"': b'"', "\\": b"\\", "'": b"'", "0": b"\0"}


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x":
                m = re.match(r"[0-9A-Fa-f]{1,2}", body[i + 2 :])
                if m:
                    out.append(int(m.group(0), 16))
                    i += 2 + len(m.group(0))
                    continue
            out += ESCAPES.get(nxt, nxt.encode())
            i += 2
            continue
        out += ch.encode("utf-8")
        i += 1
    return bytes(out)


def cpp_texts(path):
    """String literals of a C++ test, adjacent literals joined, that hold a line break."""
    text = path.read_text(encoding="utf-8")
    pieces = []
    last_end = None
    for m in LITERAL.finditer(text):
        if last_end is not None and text[last_end : m.start()].strip() == "" and pieces:
            pieces[-1] += unescape(m.group(1))
        else:
            pieces.append(unescape(m.group(1)))
        last_end = m.end()
    return [p for p in pieces if b"\n" in p]


RUNS_PREFIX = 24

# (operation, argument, argument) of the first step of each pair of seeds,
# picked so that the operation works on the seed's columns: i0 int64, f1
# float64, b2 bool, s3 string (many texts), n4 all null, s5 string (a few).
RUNS_FIRST_STEPS = [
    [(0, 0x2B, 0x00), (0, 0x80, 0x00)],  # drop_nulls
    [(1, 0x07, 0x00), (1, 0x28, 0x0D)],  # fill_nulls: 5 in numbers, 'x' in texts
    [(2, 0x0C, 0x00), (2, 0x21, 0x01)],  # drop_duplicates first, last
    [(3, 0x01, 0x00), (3, 0x02, 0x07)],  # cast_types
    [(4, 0x03, 0x32), (4, 0x02, 0x7B)],  # clip_numeric [-1, 100], [2.5, 42]
    [(5, 0x0C, 0x00), (5, 0x01, 0x11)],  # safe_divide_columns
    [(6, 0x2F, 0x02), (6, 0x27, 0x07)],  # combine_columns
    [(7, 0x20, 0x00), (7, 0x20, 0x00)],  # encode_one_hot_native
    [(8, 0x28, 0x00), (8, 0x20, 0x00)],  # encode_ordinal_native
    [(9, 0x80, 0x00), (9, 0x28, 0x00)],  # strip_whitespace
    [(10, 0x28, 0x02), (10, 0x80, 0x00)],  # normalize_case title, lower
    [(11, 0x00, 0x00), (11, 0x00, 0x00)],  # describe
    [(12, 0x40, 0x20), (12, 0x10, 0x7F)],  # select_rows
    [(13, 0xFF, 0x01), (13, 0xC0, 0x03)],  # take_rows reversed, scattered
    [(14, 0x55, 0x02), (14, 0x01, 0x10)],  # keep_rows
    [(15, 0x00, 0x00), (15, 0x00, 0x01)],  # CSV round trip
]


def run(value, length, unit, column, null=False, ramp=False):
    """One run: length is (length byte + 1) * 16**unit rows."""
    return bytes([value, length, unit | (4 if null else 0) | (8 if ramp else 0) | (column << 4)])


# The row scales of runs_case.hpp, by the high six bits of byte 5.
RUNS_ROW_SCALES = [1] * 60 + [16, 64, 256, 1024]


def runs_rows(rows):
    """Bytes 4 and 5 for the nearest row count at or below rows."""
    for index, scale in enumerate(RUNS_ROW_SCALES):
        base = rows // scale
        if base < 1024:
            return base & 255, (index << 2) | (base >> 8)
    raise ValueError(rows)


def runs_seeds():
    """Seeds of the runs target: each operation on the input frame, then on a
    row selection of it, over frames of 700 and 1000 rows (which the fuzzing
    build's pool maps) and of 150k and 300k rows (which every build maps)."""
    seeds = []
    types = bytes([0x10, 0x32, 0x34])
    large = b"".join([
        run(3, 200, 1, 0), run(8, 10, 2, 0, null=True), run(0, 255, 2, 0, ramp=True), run(9, 40, 1, 0),
        run(6, 100, 1, 1), run(2, 3, 2, 1), run(1, 50, 1, 1, null=True), run(130, 255, 2, 1, ramp=True),
        run(1, 127, 0, 2), run(0, 3, 3, 2, null=True), run(4, 255, 1, 2, ramp=True),
        run(11, 255, 1, 3), run(5, 60, 2, 3, ramp=True), run(0, 20, 1, 3, null=True), run(13, 2, 2, 3),
        run(0, 255, 3, 4),
        run(2, 30, 1, 5), run(7, 90, 1, 5), run(1, 5, 2, 5, null=True), run(28, 1, 2, 5), run(24, 9, 1, 5),
    ])
    # The same columns with runs a sixteenth as long.
    small = bytes(b if i % 3 != 2 or b & 3 == 0 else b - 1 for i, b in enumerate(large))
    for steps in RUNS_FIRST_STEPS:
        for variant, (op, a, b) in enumerate(steps):
            for rows, columns in (((700, 1_000)[variant], small), ((150_000, 300_000)[variant], large)):
                prefix = bytearray(RUNS_PREFIX)
                prefix[0] = 5 | (8 if variant else 0) | (op << 4)  # six columns, junk byte by operation
                prefix[1:4] = types
                prefix[4], prefix[5] = runs_rows(rows)
                prefix[6] = 3  # four steps
                selection = (0, 0x01, 0x00) if variant == 0 else (13, 0xC0, 0x03)
                chain = [(op | 0x20, a, b), selection, (op | 0x10, a, b), (11, 0, 0)]
                for i, step in enumerate(chain):
                    prefix[7 + 3 * i: 10 + 3 * i] = bytes(step)
                prefix[22] = op
                seeds.append(bytes(prefix) + columns)
    # Long texts copied by a selection of half the rows, then a selection of
    # all of those that refers to their bytes and outlives them.
    for first in ((13, 0x80, 0x00), (14, 0x01, 0x00)):
        prefix = bytearray(RUNS_PREFIX)
        prefix[0] = 1  # two columns
        prefix[1] = 0x03  # string, int64
        prefix[4], prefix[5] = runs_rows(200_000)
        prefix[6] = 3
        chain = [first, (0x10 | 12, 0x00, 0x7F), (0x10 | 9, 0x80, 0x00), (0x10 | 11, 0, 0)]
        for i, step in enumerate(chain):
            prefix[7 + 3 * i: 10 + 3 * i] = bytes(step)
        texts = run(13, 255, 2, 0, ramp=True) + run(11, 40, 1, 0)
        numbers = run(0, 255, 0, 1, ramp=True) + run(5, 100, 1, 1)
        seeds.append(bytes(prefix) + texts + numbers)
    return seeds


def main():
    if len(sys.argv) > 2:
        runs_out = pathlib.Path(sys.argv[2])
        runs_out.mkdir(parents=True, exist_ok=True)
        seeds = runs_seeds()
        for seed in seeds:
            (runs_out / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
        print(f"{len(seeds)} seeds in {runs_out}")
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    texts = set()
    for path in sorted((ROOT / "tests" / "python").glob("*.py")):
        texts.update(python_texts(path))
    for path in sorted((ROOT / "tests" / "cpp").glob("*.cpp")):
        texts.update(cpp_texts(path))
    for path in sorted((ROOT / "examples" / "data").glob("*.csv")):
        texts.add(path.read_bytes())
    count = 0
    for text in sorted(texts):
        text = text[:MAX_SEED]
        digest = hashlib.sha1(text).digest()
        for prefix in (bytes(PREFIX), digest[:PREFIX]):
            seed = prefix + text
            (out / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
            count += 1
    print(f"{count} seeds in {out}")


if __name__ == "__main__":
    main()
