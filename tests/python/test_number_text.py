"""Number-to-text and value conversions on random columns against models
written with Python's own formatting and arithmetic."""

import math
import random
import struct

import _velmor_cpp as vm

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def column(frame, name):
    return frame.column_by_name(name).to_python_list()


def sprinkle_nulls(rng, values, rate=0.1):
    return [None if rng.random() < rate else v for v in values]


def random_ints(rng, n):
    edges = [0, 1, -1, INT64_MIN, INT64_MAX, INT64_MIN + 1]
    edges += [s * (10**k + d) for k in range(19) for d in (-1, 0, 1) for s in (1, -1)]
    return edges + [rng.randrange(INT64_MIN, INT64_MAX) >> rng.randrange(64) for _ in range(n)]


def random_doubles(rng, n):
    edges = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, 2.2250738585072014e-308,
             1.7976931348623157e308, 2.0**53, 9e12, math.nextafter(9e12, 0), 0.0078125, 2.5, 0.1, 1e-7, 1e20]
    out = list(edges)
    for i in range(n):
        kind = i % 4
        if kind == 0:
            v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
            out.append(0.0 if math.isnan(v) else v)
        elif kind == 1:
            out.append(math.ldexp(rng.getrandbits(53), rng.randrange(-1130, 60)))
        elif kind == 2:
            out.append(rng.randrange(-10**7, 10**7) / 128)
        else:
            out.append(rng.randrange(-10**9, 10**9) / 1e6)
    return out


def c_fixed(v):
    """printf "%f": Python prints NaN without its sign, C with it."""
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    return "%f" % v


def c_g17(v):
    """printf "%.17g": Python prints NaN without its sign, C with it."""
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    return "%.17g" % v


def hard_doubles(rng, n):
    """Each power of ten with its neighbours (where 17 digits may round up into
    the next decade and change form), both sides of 2**53, 1e16, 1e17 and of
    2**-36 and 2**-37 (the writer's exact range), subnormals, both zeros, both
    NaNs, infinities, 1e16 to 1e17, decimals as read from text, raw bits."""
    out = [0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, 5e-324, -5e-324, 2.225073858507201e-308]
    for b in [float("1e%d" % k) for k in range(-324, 309)] + [2.0**53, 2.0**-36, 2.0**-37, 2.0**60]:
        below, above = math.nextafter(b, 0), math.nextafter(b, math.inf)
        out += [b, -b, below, -below, above, math.nextafter(below, 0), math.nextafter(above, math.inf)]
    out += [2.0**53 - 0.5, 2.0**52 + 0.5, 2.0**52 - 0.25, 1e15 + 0.125, 1e17 - 16]
    for i in range(n):
        kind = i % 4
        if kind == 0:
            out.append(float("%de%d" % (rng.randrange(10 ** rng.randrange(1, 18)), rng.randrange(-25, 5))))
        elif kind == 1:
            out.append(rng.uniform(1e16, 1e17))
        elif kind == 2:
            out.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0])
        else:
            out.append(math.ldexp(rng.getrandbits(53), rng.randrange(-1100, 80)) * rng.choice((1, -1)))
    return out


def test_csv_writer_and_combine_columns_write_printf_g17_and_int_texts(tmp_path):
    # Both writers of "%.17g" and int64 texts, each with its own room and
    # buffer, against Python's own float formatting and str(int).
    rng = random.Random(17)
    doubles = hard_doubles(rng, 20000)
    ints = (random_ints(rng, len(doubles)) * 2)[: len(doubles)]
    frame = vm.Frame.from_dict({"f": doubles, "i": ints})
    path = tmp_path / "numbers.csv"
    vm.CsvWriter().write(frame, str(path))
    assert path.read_text().split("\n") == ["f,i"] + ["%s,%d" % (c_g17(f), i) for f, i in zip(doubles, ints)] + [""]

    def combined(f):
        t = c_g17(f)
        return t if any(c in t for c in ".eni") else t + ".0"

    got = column(vm.combine_columns(frame, ["f", "i", "f"], "|", "c"), "c")
    assert got == ["%s|%d|%s" % (combined(f), i, combined(f)) for f, i in zip(doubles, ints)]


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or struct.pack("<d", a) == struct.pack("<d", b)


def test_numbers_cast_to_string_match_printf_forms():
    rng = random.Random(5)
    ints = random_ints(rng, 3000)
    doubles = random_doubles(rng, len(ints) - 17)[: len(ints)]
    bools = [rng.random() < 0.5 for _ in ints]
    cols = {"i": sprinkle_nulls(rng, ints), "f": sprinkle_nulls(rng, doubles), "b": sprinkle_nulls(rng, bools)}
    frame = vm.Frame.from_dict(cols)
    out, failures = vm.cast_types(frame, {"i": "string", "f": "string", "b": "string"})
    assert failures == []
    assert column(out, "i") == [None if v is None else str(v) for v in cols["i"]]
    assert column(out, "f") == [None if v is None else c_fixed(v) for v in cols["f"]]
    assert column(out, "b") == [None if v is None else ("true" if v else "false") for v in cols["b"]]


def test_texts_cast_to_numbers_match_python_parsing():
    rng = random.Random(6)
    texts = []
    for _ in range(4000):
        t = rng.choice(["", "-", "+", " "]) + "".join(rng.choice("0123456789") for _ in range(rng.randrange(22)))
        if rng.random() < 0.4:
            t += "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(15)))
        if rng.random() < 0.05:
            t += rng.choice(["e5", "E-3", "x", " ", "_1"])
        texts.append(t)
    texts = sprinkle_nulls(rng, texts)

    def as_int(t):
        s = t.lstrip(" ")
        s = s[1:] if s.startswith("+") else s
        digits = s[1:] if s.startswith("-") else s
        if not digits.isdigit() or not digits.isascii():
            return None
        v = int(s)
        return v if INT64_MIN <= v <= INT64_MAX else None

    def as_float(t):
        s = t.lstrip(" ")
        if not s or "_" in s or s != s.rstrip() or s.lstrip("+-")[:1].isalpha():
            return None
        try:
            v = float(s)
        except ValueError:
            return None
        return v if math.isfinite(v) else None

    frame = vm.Frame.from_dict({"t": texts})
    ints, _ = vm.cast_types(frame, {"t": "int64"}, "coerce")
    floats, _ = vm.cast_types(frame, {"t": "float64"}, "coerce")
    assert column(ints, "t") == [None if t is None else as_int(t) for t in texts]
    got = column(floats, "t")
    want = [None if t is None else as_float(t) for t in texts]
    assert [g is None for g in got] == [w is None for w in want]
    assert all(same_float(g, w) for g, w in zip(got, want) if w is not None)


def test_fill_nulls_matches_list_model():
    rng = random.Random(7)
    n = 1000
    cols = {
        "i": sprinkle_nulls(rng, random_ints(rng, n)[:n], 0.3),
        "f": sprinkle_nulls(rng, [rng.uniform(-1e6, 1e6) for _ in range(n)], 0.3),
        "b": sprinkle_nulls(rng, [rng.random() < 0.5 for _ in range(n)], 0.3),
        "s": sprinkle_nulls(rng, ["x" * rng.randrange(4) + str(k) for k in range(n)], 0.3),
    }
    frame = vm.Frame.from_dict(cols)

    def filled(values, fill):
        return [fill if v is None else v for v in values]

    out = vm.fill_nulls(frame, 7, ["i", "f", "b"])
    assert column(out, "i") == filled(cols["i"], 7)
    assert column(out, "f") == filled(cols["f"], 7.0)
    assert column(out, "b") == filled(cols["b"], True)
    assert column(out, "s") == cols["s"]
    for value in (-12345678901234, -2.5e-7, 0.0078125, 1e22, False, "fill"):
        text = {bool: lambda v: "true" if v else "false", float: c_fixed, int: str, str: str}[type(value)](value)
        assert column(vm.fill_nulls(frame, value, ["s"]), "s") == filled(cols["s"], text)


def test_safe_divide_matches_ieee_model():
    rng = random.Random(8)
    n = 1500
    pool = [0.0, -0.0, math.inf, -math.inf, math.nan, 1e-310, 3.0, -7.5]
    num = sprinkle_nulls(rng, [rng.choice(pool) if rng.random() < 0.3 else rng.uniform(-1e3, 1e3) for _ in range(n)])
    den_f = sprinkle_nulls(rng, [rng.choice(pool) if rng.random() < 0.3 else rng.uniform(-10, 10) for _ in range(n)])
    den_i = sprinkle_nulls(rng, [rng.randrange(-3, 4) for _ in range(n)])
    frame = vm.Frame.from_dict({"n": num, "df": den_f, "di": den_i})

    def model(ns, ds, fill):
        out = []
        for a, b in zip(ns, ds):
            if a is None or b is None or b == 0:
                out.append(fill)
            elif math.isinf(b) and math.isinf(a):
                out.append(math.nan)
            else:
                out.append(a / b)
        return out

    for den, fill in (("df", -1.0), ("di", math.nan)):
        got = column(vm.safe_divide_columns(frame, "n", den, "q", fill), "q")
        want = model(num, frame.column_by_name(den).to_python_list(), fill)
        assert len(got) == n and all(same_float(g, float(w)) for g, w in zip(got, want))


def test_combine_columns_matches_render_model():
    rng = random.Random(9)
    n = 1200
    doubles = random_doubles(rng, n)[:n]
    cols = {
        "s": sprinkle_nulls(rng, [rng.choice(["", "a", "héllo", "x,y"]) for _ in range(n)], 0.3),
        "i": sprinkle_nulls(rng, random_ints(rng, n)[:n], 0.3),
        "f": sprinkle_nulls(rng, [0.0 if math.isnan(v) else v for v in doubles], 0.3) + [math.nan],
        "b": sprinkle_nulls(rng, [rng.random() < 0.5 for _ in range(n)], 0.3),
    }
    for name in ("s", "i", "b"):
        cols[name].append(None)
    frame = vm.Frame.from_dict(cols)

    def render(v):
        if isinstance(v, bool):
            return "True" if v else "False"
        if isinstance(v, float):
            t = "%.17g" % v
            return t if any(c in t for c in ".eEni") else t + ".0"
        return str(v)

    names = ["s", "i", "f", "b", "i"]
    got = column(vm.combine_columns(frame, names, "|", "c"), "c")
    for r, text in enumerate(got):
        row = [cols[name][r] for name in names]
        if all(v is None for v in row):
            assert text is None
        else:
            assert text == "|".join("" if v is None else render(v) for v in row)


def test_read_floats_match_python_float_bit_for_bit(tmp_path):
    # Hard decimal texts read by every reader, against Python's own float():
    # exact midpoints, 17 to 20 significant digits, subnormals and the
    # boundaries of the range, 2**53 +- k, and random doubles in the forms
    # writers produce.
    rng = random.Random(53)
    hard = ["9007199254740993", "9007199254740993.0000000000000001", "9007199254740992.5",
            "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
            "2.2250738585072011e-308", "2.2250738585072012e-308", "1.7976931348623157e308",
            "1.7976931348623158e308", "0.1", "0.30000000000000004", "123456789012345678901234567890e-10",
            "1e23", "8.98846567431158e307", "-0.0", "0.000000000000000000000000000001", ".5", "5.",
            "2.675", "1.0000000000000002", "0.99999999999999989", "12345678.1234567", "-1234.5678"]
    hard += ["%d.5" % (2**53 + k) for k in range(-3, 4)] + ["%d" % (2**53 + k) + ".0" for k in range(-3, 4)]
    for _ in range(3000):
        v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(v):
            hard.append(rng.choice(("%.17g", "%.15g", "%.6e", "%.20g")) % v)
        hard.append("%.*f" % (rng.randrange(0, 9), rng.uniform(-1e7, 1e7)))
    # Digits alone beyond the int64 range are text, not numbers.
    hard = [t for t in hard if not (t.lstrip("-").isdigit() and abs(int(t)) > INT64_MAX)]
    path = tmp_path / "hard.csv"
    path.write_text("x\n" + "\n".join(hard) + "\n")
    want = [struct.pack("<d", float(t)) for t in hard]

    frame, bad = vm.CsvReader().read(str(path))
    assert bad == [] and frame.dtypes() == {"x": "float64"}
    assert [struct.pack("<d", g) for g in column(frame, "x")] == want

    reader = vm.CsvChunkReader()
    reader.open(str(path))
    got = []
    while (chunk := reader.next_chunk(997)) is not None:
        got += column(chunk[0], "x")
    reader.close()
    assert [struct.pack("<d", g) for g in got] == want
