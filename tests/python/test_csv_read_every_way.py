"""Each test file read every way: whole, in chunks of 1, 2, 7 and 1000 rows, and scanned. What the readers
must agree on is compared: errors, bad rows, row counts, names, and values wherever the types agree.
Numbers are checked against Python's own int and float."""
import math
import os
import random
import re

import pytest

import _velmor_cpp as vm

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "data", "messy_customers.csv")

FILES = {
    "types": b"i,f,b,s,n\n1,2.5,true,x,\n-3,1e3,FALSE,\"y, z\",\n007,.5,true,,\n",
    "late change": b"a,b\n" + b"".join(b"%d,%d\n" % (i, i) for i in range(40)) + b"4.5,x\n",
    "bad rows": b"a,b\n1,2\n3\n4,5,6\n\n7,8\n",
    "quoted lines": b"a,b\r\n\"multi\r\nline\",1\r\n\"q\"\"q\",2\r\n",
    "bom": b"\xef\xbb\xbfa,b\n1,2\n",
    "blank and nulls": b"a,b\n\n,\nNA,1\n\n2,\n",
    "invalid utf8": b"a,b\n1,ok\n2,\xff\n",
    "invalid header": b"a\xff,b\n1,2\n",
    "duplicate header": b"a,b,a\n1,2,3\n",
    "unterminated": b"a\n1\n\"open\n",
    "ambiguous": b"a,b\n1,1.2.3\n2,3\n1.2.3,x\n",
    "empty": b"",
    "header only": b"a,b\n",
}

CONFIGS = {
    "default": {},
    "lenient": {"mode": "lenient"},
    "headerless": {"has_header": False},
    "replace": {"encoding_errors": "replace", "null_values": ["NA"]},
    "forced": {"usecols": ["b", "a"], "dtype": {"a": "string"}},
}

CONVERSION_ERRORS = ("Type mismatch in chunk", "CsvReadError: ")


def make_config(settings):
    c = vm.CsvConfig()
    for key, value in settings.items():
        setattr(c, key, value)
    return c


def frame_parts(frame):
    names = frame.column_names()
    return names, [frame.column_by_name(n).dtype() for n in names], \
        [frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())]


def bad_parts(bad):
    return [(b.row, b.expected, b.actual) for b in bad]


def whole(path, config, policy):
    try:
        frame, bad = vm.CsvReader(config).read(path, policy)
    except RuntimeError as e:
        return str(e), None
    return None, (frame_parts(frame), bad_parts(bad))


def chunked(path, config, policy, size):
    reader = vm.CsvChunkReader(config)
    out = []
    try:
        reader.open(path)
        while (chunk := reader.next_chunk(size, policy)) is not None:
            out.append((frame_parts(chunk[0]), bad_parts(chunk[1])))
    except RuntimeError as e:
        return str(e), out
    return None, out


def same_value(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


def every_file():
    cases = [(name, text) for name, text in FILES.items()]
    with open(EXAMPLE, "rb") as fh:
        cases.append(("example", fh.read()))
    return cases


@pytest.mark.parametrize("name, text", every_file(), ids=[c[0] for c in every_file()])
def test_every_way_agrees(tmp_path, name, text):
    path = tmp_path / "in.csv"
    path.write_bytes(text)
    path = str(path)
    for config_name, settings in CONFIGS.items():
        for policy in ("error", "skip", "warn"):
            where = f"{name} / {config_name} / {policy}"
            config = make_config(settings)
            whole_error, whole_result = whole(path, config, policy)
            for size in (1, 2, 7, 1000):
                error, chunks = chunked(path, config, policy, size)
                if error is not None and error.startswith(CONVERSION_ERRORS):
                    # Types locked early may reject what a whole-file read converts; nothing else to compare.
                    continue
                assert error == whole_error, f"{where} / chunks of {size}"
                if error is not None:
                    continue
                (names, types, values), bad = whole_result
                assert [b for _, chunk_bad in chunks for b in chunk_bad] == bad, f"{where} / {size}"
                total = sum(len(chunk_values[0]) for (_, _, chunk_values), _ in chunks if chunk_values)
                assert total == (len(values[0]) if values else 0), f"{where} / {size}"
                start = 0
                for (chunk_names, chunk_types, chunk_values), _ in chunks:
                    if not chunk_names:
                        continue
                    assert chunk_names == names, f"{where} / {size}"
                    rows = len(chunk_values[0]) if chunk_values else 0
                    for k in range(len(names)):
                        if chunk_types[k] == types[k]:
                            want = values[k][start:start + rows]
                            assert all(same_value(a, b) for a, b in zip(chunk_values[k], want)), \
                                f"{where} / {size} / column {names[k]}"
                    start += rows
            if "usecols" in settings or (text.startswith(b"\xef\xbb\xbf") and not config.has_header):
                continue  # the scan reads every column, and strips a headerless mark the read keeps
            config.sample_size = 10**6
            try:
                schema, warnings = vm.CsvReader(config).scan_schema(path, policy)
                scan_error = None
            except RuntimeError as e:
                scan_error = str(e)
            if whole_error is not None and not whole_error.startswith(CONVERSION_ERRORS):
                assert scan_error == whole_error, where
                continue
            assert scan_error is None, where
            if whole_error is None:
                (names, types, _), bad = whole_result
                assert list(schema) == names, where
                assert [schema[n] for n in names] == [str(t).split(".")[1].lower() for t in types], where
                if policy == "warn":
                    assert warnings == [f"CSV row {r} has {a} fields; expected {e}" for r, e, a in bad], where


# Numbers: every token is one column of a one-row file, so each column's type is the type that one token
# suggests, and its value is the token converted. The reference is Python's int and float.
INT64_MIN, INT64_MAX = -2**63, 2**63 - 1
DIGITS = re.compile(r"[+-]?[0-9]+")
DECIMAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")


def expected_cell(token):
    if DIGITS.fullmatch(token):
        if len(token) > 1 and token[0] == "0":
            return "string", token
        value = int(token)
        return ("int64", value) if INT64_MIN <= value <= INT64_MAX else ("string", token)
    assert DECIMAL.fullmatch(token)
    return "float64", float(token)


def random_tokens(rng):
    tokens = ["9223372036854775807", "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
              "9999999999999999999", "10000000000000000000", "999999999999999999", "18446744073709551616",
              "9007199254740993", "9007199254740993.0", "900719925474099.3", "9007199254740992.5",
              "90071992547409930e-1", "0.1", "1e22", "1e23", "123456789012345678e-18", "4.9e-324", "1.7976931348623157e308",
              "-0.0", "-0", "+0.5", "5.", ".5e1"]
    for _ in range(400):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 22)))
        sign = rng.choice(["", "", "-", "+"])
        kind = rng.random()
        if kind < 0.35:
            tokens.append(sign + digits.lstrip("0") if digits.lstrip("0") else "0")
        elif kind < 0.8:
            cut = rng.randint(0, len(digits))
            tokens.append(sign + (digits[:cut] or "0") + "." + digits[cut:])
        else:
            tokens.append(sign + digits[0] + "." + digits[1:] + "e" + rng.choice(["", "-", "+"]) + str(rng.randint(0, 300)))
    return tokens


def test_numbers_match_python_int_and_float(tmp_path):
    tokens = random_tokens(random.Random(20251215))
    path = tmp_path / "numbers.csv"
    path.write_text(",".join(f"c{i}" for i in range(len(tokens))) + "\n" + ",".join(tokens) + "\n")
    frame, _ = vm.CsvReader().read(str(path))
    reader = vm.CsvChunkReader()
    reader.open(str(path))
    chunk, _ = reader.next_chunk(10)
    for source in (frame, chunk):
        for i, token in enumerate(tokens):
            column = source.column_by_name(f"c{i}")
            kind, value = expected_cell(token)
            got = column.to_python_list()[0]
            assert (str(column.dtype()), got) == (f"DType.{kind.upper()}", value), token
            if kind == "float64":
                assert math.copysign(1.0, got) == math.copysign(1.0, value), token
    # Forced columns convert through the same rules, leading zeros included.
    forced = make_config({"dtype": {f"c{i}": "float64" for i in range(len(tokens))}})
    frame, _ = vm.CsvReader(forced).read(str(path))
    for i, token in enumerate(tokens):
        got = frame.column_by_name(f"c{i}").to_python_list()
        assert got == [float(token)], token
        assert math.copysign(1.0, got[0]) == math.copysign(1.0, float(token)), token
