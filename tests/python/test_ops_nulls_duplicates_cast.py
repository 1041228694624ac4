import math
import random

import pytest

import _velmor_cpp as vm


def cells(frame):
    return {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()}


def dtypes(frame):
    return [frame.column_by_index(i).dtype() for i in range(frame.num_cols())]


@pytest.fixture
def frame():
    return vm.Frame.from_dict(
        {
            "i": [1, None, 3, 1],
            "s": ["a", "b", None, "a"],
            "f": [1.5, 2.5, 3.5, 1.5],
        }
    )


# ---- drop_nulls ------------------------------------------------------------


def test_drop_nulls_subsets(frame):
    before = cells(frame)
    assert cells(vm.drop_nulls(frame)) == cells(vm.drop_nulls(frame, None))
    assert cells(vm.drop_nulls(frame))["i"] == [1, 1]
    assert cells(vm.drop_nulls(frame, ("i",)))["s"] == ["a", None, "a"]
    assert cells(vm.drop_nulls(frame=frame, subset=(n for n in ["s"])))["i"] == [1, None, 1]
    assert cells(frame) == before


def test_drop_nulls_of_long_texts_outlives_its_source(tmp_path):
    # Long texts with few nulls: the survivors may refer to the source's bytes,
    # which must stay valid after the source is gone and read like any texts.
    rng = random.Random(5)
    texts = [None if k % 11 == 3 else "".join(rng.choice("ab \u00e9\u4e2dXY,\"") for _ in range(rng.randint(0, 40)))
             for k in range(500)]
    ints = [None if k % 17 == 5 else k for k in range(500)]
    source = vm.Frame.from_dict({"t": texts, "i": ints})
    once = vm.drop_nulls(source, ["t"])
    del source
    twice = vm.drop_nulls(once)
    want_once = [t for t in texts if t is not None]
    want_twice = [t for t, i in zip(texts, ints) if t is not None and i is not None]
    model = vm.Frame.from_dict({"t": want_twice, "i": [i for t, i in zip(texts, ints) if t is not None and i is not None]})
    assert once.column_by_name("t").to_python_list() == want_once
    assert twice.column_by_name("t").to_python_list() == want_twice
    ascii_upper = {c: c - 32 for c in range(ord("a"), ord("z") + 1)}
    assert cells(vm.normalize_case(twice, None, "upper"))["t"] == [t.translate(ascii_upper) for t in want_twice]
    for name, frame in (("got.csv", twice), ("want.csv", model)):
        vm.CsvWriter().write(frame, str(tmp_path / name))
    assert (tmp_path / "got.csv").read_bytes() == (tmp_path / "want.csv").read_bytes()
    assert twice.memory_usage() >= sum(len(t.encode()) for t in want_twice)


def test_drop_nulls_errors(frame):
    with pytest.raises(ValueError, match="^drop_nulls subset cannot be empty$"):
        vm.drop_nulls(frame, [])
    with pytest.raises(IndexError, match="^Column not found: nope$"):
        vm.drop_nulls(frame, ["f", "nope"])
    with pytest.raises(TypeError):
        vm.drop_nulls(frame, "i")


# ---- fill_nulls ------------------------------------------------------------


@pytest.mark.parametrize(
    "value, expected_i, expected_s",
    [
        (7, 7, "7"),
        (True, 1, "true"),
        (2.0, 2, "2.000000"),
        ("5", 5, "5"),
    ],
)
def test_fill_nulls_converts_per_column(frame, value, expected_i, expected_s):
    out = vm.fill_nulls(frame, value)
    assert cells(out)["i"] == [1, expected_i, 3, 1]
    assert cells(out)["s"] == ["a", "b", expected_s, "a"]
    assert dtypes(out) == dtypes(frame)


def test_fill_nulls_none_and_subset(frame):
    assert cells(vm.fill_nulls(frame, None)) == cells(frame)
    assert cells(vm.fill_nulls(frame, 0, subset=[])) == cells(frame)
    assert cells(vm.fill_nulls(frame=frame, value="z", subset=["s"])) == {
        "i": [1, None, 3, 1],
        "s": ["a", "b", "z", "a"],
        "f": [1.5, 2.5, 3.5, 1.5],
    }


class MyStr(str):
    pass


class MyInt(int):
    pass


def test_fill_nulls_value_kinds(frame):
    assert cells(vm.fill_nulls(frame, MyStr("q"), ["s"]))["s"][2] == "q"
    assert cells(vm.fill_nulls(frame, MyInt(4), ["i"]))["i"][1] == 4
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        vm.fill_nulls(frame, 2**70)


@pytest.mark.parametrize(
    "value, type_name",
    [(b"x", "bytes"), (bytearray(b"x"), "bytearray"), ([1], "list"), ((), "tuple"), (object(), "object")],
)
def test_fill_nulls_refuses_values_it_cannot_use(frame, value, type_name):
    message = f"fill_nulls value must be None, str, bool, int or float, not {type_name}"
    with pytest.raises(TypeError) as info:
        vm.fill_nulls(frame, value)
    assert str(info.value) == message


def test_fill_nulls_numpy_scalars_count_as_python_values(frame):
    np = pytest.importorskip("numpy")
    assert cells(vm.fill_nulls(frame, np.int64(9)))["i"] == [1, 9, 3, 1]
    assert cells(vm.fill_nulls(frame, np.int8(-2)))["s"][2] == "-2"
    assert cells(vm.fill_nulls(frame, np.float32(0.5), ["s"]))["s"][2] == "0.500000"
    assert cells(vm.fill_nulls(frame, np.bool_(True)))["i"][1] == 1
    assert cells(vm.fill_nulls(frame, np.str_("8"), ["i"]))["i"][1] == 8
    with pytest.raises(ValueError, match="Lossy or non-finite numeric fill values"):
        vm.fill_nulls(frame, np.float64(2.5), ["i"])
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        vm.fill_nulls(frame, np.uint64(2**64 - 1))
    with pytest.raises(TypeError, match="not numpy.ndarray$"):
        vm.fill_nulls(frame, np.array([1]))


def test_fill_nulls_native_errors(frame):
    with pytest.raises(ValueError, match="^Fill value is incompatible with target column type$"):
        vm.fill_nulls(frame, "x", ["i"])
    with pytest.raises(ValueError, match=r"^Non-finite numeric fill values are not permitted for float columns\.$"):
        vm.fill_nulls(frame, math.inf, ["f"])
    with pytest.raises(IndexError, match="^Column not found: q$"):
        vm.fill_nulls(frame, 1, ["q"])


# A fill other than the placeholder writes every row anew, a 64-row mask word
# at a time: rows around a word, nulls sparse, at word edges, everywhere or nowhere.
@pytest.mark.parametrize("n", [1, 63, 64, 65, 200])
def test_fill_nulls_with_a_new_value_matches_a_model(n):
    rng = random.Random(n)
    values = {
        "i": [rng.randrange(-(2**63), 2**63) for _ in range(n)],
        "f": [rng.choice([-0.0, rng.uniform(-1e9, 1e9)]) for _ in range(n)],
        "b": [rng.random() < 0.5 for _ in range(n)],
        "s": ["x" * rng.randrange(20) + str(r) for r in range(n)],
    }
    types = {"i": vm.DType.INT64, "f": vm.DType.FLOAT64, "b": vm.DType.BOOL, "s": vm.DType.STRING}
    fills = {"i": 7, "f": 7.5, "b": True, "s": "fill"}
    patterns = [lambda r: rng.random() < 0.05, lambda r: r % 64 in (0, 63), lambda r: True, lambda r: False]
    for null_at in patterns:
        nulls = [null_at(r) for r in range(n)]
        data = {k: [None if nulls[r] else v[r] for r in range(n)] for k, v in values.items()}
        frame = vm.Frame.from_dict(data, dtype_hints=types)
        for k, fill in fills.items():
            got = cells(vm.fill_nulls(frame, fill, [k]))[k]
            want = [fill if v is None else v for v in data[k]]
            assert [repr(v) for v in got] == [repr(v) for v in want], (k, nulls)


# ---- drop_duplicates -------------------------------------------------------


@pytest.mark.parametrize("keep, rows", [("first", [0, 1, 2]), ("last", [1, 2, 3]), ("none", [1, 2])])
def test_drop_duplicates_keep(frame, keep, rows):
    expected = {k: [v[r] for r in rows] for k, v in cells(frame).items()}
    assert cells(vm.drop_duplicates(frame, keep=keep)) == expected
    assert cells(vm.drop_duplicates(frame, ["i", "s"], keep)) == expected


def test_drop_duplicates_defaults_and_errors(frame):
    assert cells(vm.drop_duplicates(frame=frame)) == cells(vm.drop_duplicates(frame, None, "first"))
    assert cells(vm.drop_duplicates(frame, subset=["f"]))["f"] == [1.5, 2.5, 3.5]
    with pytest.raises(ValueError, match="^keep must be 'first', 'last', or 'none'$"):
        vm.drop_duplicates(frame, keep="middle")
    with pytest.raises(ValueError, match="^drop_duplicates subset cannot be empty$"):
        vm.drop_duplicates(frame, [], "middle")
    with pytest.raises(TypeError):
        vm.drop_duplicates(frame, "i")


def _group_key(value):
    # Nulls, both zeros and every NaN each group alike; 1 and 1.0 never meet
    # because a column holds one type.
    if isinstance(value, float):
        return "nan" if math.isnan(value) else value + 0.0
    return value


@pytest.mark.parametrize("column", ["i", "f", "s"])
def test_drop_duplicates_single_keys_match_a_dict_model(column):
    rng = random.Random(column)
    n = 3000
    data = {
        "i": [None if rng.random() < 0.1 else rng.randrange(-300, 300) for _ in range(n)],
        "f": [rng.choice([None, 0.0, -0.0, math.nan, -math.nan, math.inf, rng.randrange(200) / 4]) for _ in range(n)],
        "s": [None if rng.random() < 0.1 else "x" * rng.randrange(20) + str(rng.randrange(250)) for _ in range(n)],
        "row": list(range(n)),
    }
    frame = vm.Frame.from_dict(data)
    groups = {}
    for r, v in enumerate(data[column]):
        groups.setdefault(_group_key(v), []).append(r)
    wanted = {
        "first": sorted(rows[0] for rows in groups.values()),
        "last": sorted(rows[-1] for rows in groups.values()),
        "none": sorted(rows[0] for rows in groups.values() if len(rows) == 1),
    }
    for keep, rows in wanted.items():
        assert cells(vm.drop_duplicates(frame, [column], keep))["row"] == rows


# ---- cast_types ------------------------------------------------------------


def test_cast_types_report_gives_ordered_dictionaries():
    f = vm.Frame.from_dict({"b": ["x", "1", "y"], "a": ["1", "q", "2"], "n": [1, 0, 2]})
    out, failures = vm.cast_types(f, {"a": "int64", "b": "int64", "n": "bool"}, "report")
    assert isinstance(failures, list)
    assert [list(d) for d in failures] == [["column", "row", "value", "target_dtype"]] * 4
    assert failures == [
        {"column": "b", "row": 0, "value": "x", "target_dtype": "int64"},
        {"column": "a", "row": 1, "value": "q", "target_dtype": "int64"},
        {"column": "b", "row": 2, "value": "y", "target_dtype": "int64"},
        {"column": "n", "row": 2, "value": "2", "target_dtype": "bool"},
    ]
    assert cells(out) == {"b": [None, 1, None], "a": [1, None, 2], "n": [True, False, None]}
    assert dtypes(out) == [vm.DType.INT64, vm.DType.INT64, vm.DType.BOOL]


def test_cast_types_policies():
    f = vm.Frame.from_dict({"s": ["1", "x"], "f": [0.1234567, float("nan")]})
    result = vm.cast_types(frame=f, mapping={"s": "float64", "f": "float64"}, errors="coerce")
    assert isinstance(result, tuple) and len(result) == 2
    assert cells(result[0]) == {"s": [1.0, None], "f": [0.1234567, None]}
    assert result[1] == []
    with pytest.raises(ValueError, match="^Cannot cast column 's' value 'x' at row 1 to float64$"):
        vm.cast_types(f, {"s": "float64"})
    _, failures = vm.cast_types(f, {"f": "float64"}, "report")
    assert failures == [{"column": "f", "row": 1, "value": "nan", "target_dtype": "float64"}]
    unchanged = cells(vm.cast_types(f, {})[0])
    assert unchanged["s"] == ["1", "x"] and unchanged["f"][0] == 0.1234567 and math.isnan(unchanged["f"][1])


@pytest.mark.parametrize("errors", ["Raise", "REPORT", "", "coerce "])
def test_cast_types_policy_text_checked_first(errors):
    f = vm.Frame.from_dict({"s": ["x"]})
    with pytest.raises(ValueError) as info:
        vm.cast_types(f, {"s": "Bad"}, errors)
    assert str(info.value) == f"errors must be 'raise', 'coerce', or 'report', got: '{errors}'"


def test_cast_types_argument_errors():
    f = vm.Frame.from_dict({"s": ["x"]})
    with pytest.raises(ValueError, match="^Unknown target dtype for column 's': Int64$"):
        vm.cast_types(f, {"s": "Int64"}, "coerce")
    with pytest.raises(TypeError):
        vm.cast_types(f, {"s": 1})
    with pytest.raises(TypeError):
        vm.cast_types(f, {"s": "int64"}, policy="raise")


def test_nothing_to_drop_returns_every_row_unchanged():
    cols = {"i": [3, 1, 2], "s": ["b", "", "a"], "f": [float("inf"), -0.0, 1.5], "b": [True, False, True]}
    frame = vm.Frame.from_dict(cols)
    for out in (vm.drop_nulls(frame), vm.drop_duplicates(frame), vm.drop_duplicates(frame, keep="none")):
        assert out.shape() == (3, 4)
        assert {n: out.column_by_name(n).to_python_list() for n in cols} == cols
    assert vm.drop_nulls(vm.Frame(3)).shape() == (0, 0)
