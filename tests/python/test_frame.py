import random
import re

import numpy as np
import pytest

import _velmor_cpp as vm


def test_constructors_and_shape():
    assert vm.Frame().shape() == (0, 0)
    assert vm.Frame(3).shape() == (3, 0)
    assert vm.Frame(row_count=2).num_rows() == 2
    with pytest.raises(TypeError):
        vm.Frame(-1)


def test_from_dict_infers_types_and_keeps_order():
    f = vm.Frame.from_dict({"a": [1, 2], "b": ["x", None]})
    assert f.shape() == (2, 2)
    assert f.column_names() == ["a", "b"]
    assert f.dtypes() == {"a": "int64", "b": "string"}
    assert f.column_by_name("b").to_python_list() == ["x", None]


def test_dtypes_follow_column_order():
    # Enough names that a hash map's order would differ from column order.
    names = [f"c{i}" for i in range(20, 0, -1)]
    f = vm.Frame.from_dict({n: [i] if i % 2 else [f"{i}"] for i, n in enumerate(names)})
    assert list(f.dtypes().items()) == [(n, "int64" if i % 2 else "string") for i, n in enumerate(names)]
    # A repeated name keeps its first position and its last column's type.
    g = vm.rename_columns(vm.Frame.from_dict({"a": [1], "b": ["x"], "c": [True]}), {"c": "a"})
    assert g.column_names() == ["a", "b", "a"]
    assert list(g.dtypes().items()) == [("a", "bool"), ("b", "string")]


@pytest.mark.parametrize(
    "values, dtype, expected",
    [
        ([None, 2.5], "float64", [None, 2.5]),
        ([None, None], "string", [None, None]),
        ([], "string", []),
        ([1.5, 2], "float64", [1.5, 2.0]),
        ([True, 0], "bool", [True, False]),
        (["x", 1, True], "string", ["x", "1", "True"]),
        ("xyz", "string", ["x", "y", "z"]),
        ((v for v in [3, None]), "int64", [3, None]),
        (np.array([1, 2]), "int64", [1, 2]),
        (np.array([1.5, 2.0]), "float64", [1.5, 2.0]),
        (np.array([True, False]), "bool", [True, False]),
    ],
)
def test_from_dict_value_lists(values, dtype, expected):
    f = vm.Frame.from_dict({"c": values})
    assert f.dtypes() == {"c": dtype}
    assert f.column_by_name("c").to_python_list() == expected


class RaisingBool:
    def __bool__(self):
        raise ValueError("no truth value")


def test_from_dict_conversion_failures():
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        vm.Frame.from_dict({"a": [1, 2.5]})
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        vm.Frame.from_dict({"a": [1.0, "x"]})
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        vm.Frame.from_dict({"a": [True, "x"]})
    with pytest.raises(RuntimeError):
        vm.Frame.from_dict({1: [1]})
    with pytest.raises(RuntimeError):
        vm.Frame.from_dict({"a": [1]}, {"a": "int64"})
    with pytest.raises(RuntimeError):
        vm.Frame.from_dict({"a": [1]}, row_count=-1)
    with pytest.raises(TypeError):
        vm.Frame.from_dict({"a": 5})
    with pytest.raises(TypeError):
        vm.Frame.from_dict([("a", [1])])

    # A __bool__ that raises is a failed conversion, like an object without one.
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        vm.Frame.from_dict({"a": [True, RaisingBool()]})


CAST = "Unable to cast Python instance of type "


@pytest.mark.parametrize(
    "args, message",
    [
        # A hint that is not a DType, even a type's name.
        (({"a": [1, 2]}, {"a": "int64"}), "<class 'str'> to DType (dtype hint of column 'a')"),
        (({"a": [1, 2]}, {"a": None}), "<class 'NoneType'> to DType (dtype hint of column 'a')"),
        (({"a": [1], "b": [2]}, {"b": 1}), "<class 'int'> to DType (dtype hint of column 'b')"),
        # A bad cell in each kind of typed column, inferred or hinted, named by column and row.
        (({"a": [1, "x"]},), "<class 'str'> to int64 (column 'a', row 1)"),
        (({"ok": ["x", "y", "z"], "n": [None, 2**63, 1]},), "<class 'int'> to int64 (column 'n', row 1)"),
        (({"f": [None, 2.5, "x"]},), "<class 'str'> to float64 (column 'f', row 2)"),
        (({"f": [1.5, b"x"]}, {"f": vm.FLOAT64}), "<class 'bytes'> to float64 (column 'f', row 1)"),
        (({"b": [True, None, RaisingBool()]},), f"{RaisingBool!r} to bool (column 'b', row 2)"),
        (({"b": [[1]]}, {"b": vm.BOOL}), "<class 'list'> to bool (column 'b', row 0)"),
        (({"é": (v for v in [7, 2.5])},), "<class 'float'> to int64 (column 'é', row 1)"),
        # The other arguments.
        (({1: [1]},), "<class 'int'> to str (a column name)"),
        (({"a": [1]}, {}, -1), "<class 'int'> to row_count (an int from 0 to 2**64 - 1)"),
        (({"a": [1]}, {}, 2**64), "<class 'int'> to row_count (an int from 0 to 2**64 - 1)"),
        (({"a": [1]}, {}, "1"), "<class 'str'> to row_count (an int from 0 to 2**64 - 1)"),
    ],
)
def test_from_dict_cast_failures_name_the_type_column_and_row(args, message):
    with pytest.raises(RuntimeError) as info:
        vm.Frame.from_dict(*args)
    assert str(info.value) == CAST + message


def test_from_dict_text_is_str_of_element():
    class Shout(str):
        def __str__(self):
            return self.upper()

    f = vm.Frame.from_dict({"a": ["x", Shout("y"), b"z"]})
    assert f.column_by_name("a").to_python_list() == ["x", "Y", "b'z'"]


def test_from_dict_texts_of_every_width_and_a_list_cut_short():
    vals = ["a", None, "é", "naïve", "x" * 70, "日本", "😀", "", None]
    c = vm.Frame.from_dict({"t": vals}).column_by_name("t")
    assert c.to_python_list() == vals
    assert c.get_null_mask().tolist() == [v is None for v in vals]

    # An element whose conversion empties the list ends the column there.
    class Emptying:
        def __str__(self):
            vals.clear()
            return "e"

    vals = ["a", None, Emptying(), "tail", "é"]
    assert vm.Frame.from_dict({"t": vals}).column_by_name("t").to_python_list() == ["a", None, "e"]


@pytest.mark.parametrize("vals", [["a"] * 1024 + ["x" * 50] * 4000, ["x" * 50] * 1024 + ["a"] * 4000,
                                  ["é" * 3, None] * 3000])
def test_from_dict_texts_hold_no_spare_room(vals):
    # Room is taken by an estimate from the first rows; whatever it got wrong,
    # the column ends up holding its offsets and bytes and nothing more.
    c = vm.Frame.from_dict({"t": vals}).column_by_name("t")
    assert c.to_python_list() == vals
    held = c.memory_usage() - vm.Column("t", vm.DType.STRING).memory_usage()
    real = 8 * len(vals) + sum(len(v.encode()) for v in vals if v is not None)
    mask = (len(vals) + 63) // 64 * 8 if None in vals else 0
    assert real - 64 <= held - mask <= real


def test_from_dict_hints():
    f = vm.Frame.from_dict({"a": [1, 2], "b": np.array([1, 2])},
                           dtype_hints={"a": vm.DType.STRING, "b": vm.DType.INT64, "zz": vm.DType.BOOL})
    assert f.column_by_name("a").to_python_list() == ["1", "2"]
    assert f.column_by_name("b").to_python_list() == [1, 2]
    with pytest.raises(ValueError, match="^Cannot push non-null value into a NULL_TYPE column$"):
        vm.Frame.from_dict({"a": [1]}, {"a": vm.DType.NULL_TYPE})
    n = vm.Frame.from_dict({"a": [None, None]}, {"a": vm.DType.NULL_TYPE})
    assert n.dtypes() == {"a": "null"}


def column_state(frame, name):
    """Everything a column shows: type, cells (by repr, which tells -0.0, NaN and types apart), mask,
    reserved bytes."""
    c = frame.column_by_name(name)
    return (c.dtype(), [repr(v) for v in c.to_python_list()], c.get_null_mask().tolist(), c.memory_usage())


SAME_TYPE_VALUES = [
    (vm.DType.INT64, [3, None, -(2**63), 2**63 - 1, None, 0]),
    (vm.DType.INT64, [None, None, 7]),
    (vm.DType.FLOAT64, [None, 1.5, float("nan"), -0.0, float("inf"), None]),
    (vm.DType.BOOL, [True, None, False, True]),
    (vm.DType.STRING, ["x", None, "é東", ""]),
    (vm.DType.INT64, np.array([5, -(2**63), 2**63 - 1, 0], dtype=np.int64)),
    (vm.DType.INT64, np.arange(5000, dtype=np.int64)),
    (vm.DType.FLOAT64, np.array([1.5, np.nan, -np.inf, -0.0, 1e-310])),
    (vm.DType.BOOL, np.array([True, False, True] * 30)),
    (vm.DType.STRING, np.array(["a", "bc", ""])),
]


@pytest.mark.parametrize("dtype, values", SAME_TYPE_VALUES)
def test_from_dict_hint_of_the_values_own_type_changes_nothing(dtype, values):
    # A NumPy array is checked against the list of its elements as Python
    # values, which takes the element-by-element conversion.
    plain = values.tolist() if isinstance(values, np.ndarray) else values
    reference = column_state(vm.Frame.from_dict({"c": plain}), "c")
    assert reference[0] == dtype
    for row_count in (None, len(plain)):
        hinted = vm.Frame.from_dict({"c": values}, {"c": dtype}, row_count)
        assert column_state(hinted, "c") == reference
        assert column_state(vm.Frame.from_dict({"c": values}, {}, row_count), "c") == reference
    if dtype == vm.DType.FLOAT64:
        # The same bits, not merely equal values: -0.0 and NaN payloads included.
        bits = vm.Frame.from_dict({"c": values}, {"c": dtype}).column_by_name("c").to_numpy_float().view(np.int64)
        want = np.array([0.0 if v is None else v for v in plain]).view(np.int64)
        assert bits.tolist() == want.tolist()


ARRAYS = {
    "int64": np.array([2, 0, -7], dtype=np.int64),
    "float64": np.array([2.5, 0.0, -7.0]),
    "bool": np.array([True, False, True]),
}


@pytest.mark.parametrize(
    "array, hint, expected",
    [
        ("int64", vm.DType.FLOAT64, [2.0, 0.0, -7.0]),
        ("int64", vm.DType.BOOL, [True, False, True]),
        ("int64", vm.DType.STRING, ["2", "0", "-7"]),
        ("float64", vm.DType.BOOL, [True, False, True]),
        ("float64", vm.DType.STRING, ["2.5", "0.0", "-7.0"]),
        ("bool", vm.DType.INT64, [1, 0, 1]),
        ("bool", vm.DType.FLOAT64, [1.0, 0.0, 1.0]),
        ("bool", vm.DType.STRING, ["True", "False", "True"]),
    ],
)
def test_from_dict_hint_other_than_the_arrays_type_converts_each_element(array, hint, expected):
    f = vm.Frame.from_dict({"c": ARRAYS[array]}, {"c": hint})
    assert f.column_by_name("c").dtype() == hint
    got = f.column_by_name("c").to_python_list()
    assert got == expected
    assert [type(v) for v in got] == [type(v) for v in expected]


@pytest.mark.parametrize(
    "value, hint, error, message",
    [
        (ARRAYS["float64"], vm.DType.INT64, RuntimeError,
         CAST + "<class 'numpy.float64'> to int64 (column 'c', row 0)"),
        (ARRAYS["int64"], vm.DType.NULL_TYPE, ValueError, "Cannot push non-null value into a NULL_TYPE column"),
        (ARRAYS["int64"], "int64", RuntimeError, CAST + "<class 'str'> to DType (dtype hint of column 'c')"),
        (ARRAYS["bool"], None, RuntimeError, CAST + "<class 'NoneType'> to DType (dtype hint of column 'c')"),
        # Not iterable: list() fails before the hint is read.
        (5, "int64", TypeError, "'int' object is not iterable"),
    ],
)
def test_from_dict_array_hint_failures(value, hint, error, message):
    with pytest.raises(error) as info:
        vm.Frame.from_dict({"c": value}, {"c": hint})
    assert str(info.value) == message


def test_from_dict_row_count_rules():
    with pytest.raises(ValueError, match=r"^Column 'b' has row count 1; expected 2$"):
        vm.Frame.from_dict({"a": [1, 2], "b": [1]})
    with pytest.raises(ValueError, match=r"^Column 'a' has row count 1; expected 2$"):
        vm.Frame.from_dict({"a": [1]}, row_count=2)
    assert vm.Frame.from_dict({}, row_count=4).shape() == (4, 0)


def test_columns_are_copies():
    f = vm.Frame.from_dict({"a": [1, 2]})
    c = f.column_by_name("a")
    c.push_back(3)
    assert f.shape() == (2, 1) and f.column_by_index(0).size() == 2
    with pytest.raises(IndexError, match="^Column not found: zz$"):
        f.column_by_name("zz")
    with pytest.raises(IndexError, match="^Column index out of range$"):
        f.column_by_index(1)

    g = vm.Frame()
    col = vm.Column("x", vm.DType.INT64)
    col.push_back(1)
    g.add_column(col)
    col.push_back(2)
    assert g.column_by_name("x").to_python_list() == [1]
    assert col.size() == 2
    with pytest.raises(ValueError, match=r"^Column 'x' already exists in Frame\. Drop or rename it before adding\.$"):
        g.add_column(col)

    # Handing a column over copies it without a consistency check: an empty
    # column of a type outside the members goes in and comes out unchanged.
    h = vm.Frame()
    h.add_column(vm.Column("u", vm.DType(7)))
    assert h.dtypes() == {"u": "unknown"}
    assert h.column_by_index(0).dtype() == vm.DType(7)
    assert h.column_by_name("u").size() == 0


def test_select_and_clone():
    f = vm.Frame.from_dict({"a": [1, None, 3], "b": ["x", "y", None]})
    s = f.select_rows(1, 10)
    assert s.shape() == (2, 2)
    assert s.column_by_name("a").to_python_list() == [None, 3]
    assert f.select_rows(3, 1).num_rows() == 0
    with pytest.raises(IndexError, match="^Row start index out of range$"):
        f.select_rows(4, 0)
    sc = f.select_columns(("b", "a", "b"))
    assert sc.column_names() == ["b", "a", "b"]
    with pytest.raises(IndexError, match="^Column not found: q$"):
        f.select_columns(["q"])
    c = f.clone()
    assert c.column_by_name("b").to_python_list() == ["x", "y", None]
    assert f.has_column("a") and not f.has_column("q")
    assert f.memory_usage() > 0


def test_describe():
    f = vm.Frame.from_dict({"a": [1, 2, None, 4], "n": [None, None, None, None]},
                           {"n": vm.DType.NULL_TYPE})
    d = f.describe()
    assert list(d) == ["a"]
    assert list(d["a"]) == ["count", "nulls", "non_finite", "mean", "min", "max"]
    assert d["a"]["mean"] == pytest.approx(7 / 3)
    fl = vm.Frame.from_dict({"f": [1.5, float("nan"), float("inf"), None, -2.5],
                             "b": [True, False, True, None, None], "s": ["a", "a", "", None, None]})
    d = fl.describe()
    assert d["f"] == {"count": 4.0, "nulls": 1.0, "non_finite": 2.0, "mean": -0.5, "min": -2.5, "max": 1.5}
    assert d["b"] == {"count": 3.0, "nulls": 2.0, "true": 2.0, "false": 1.0, "true_ratio": 2 / 3}
    assert d["s"] == {"count": 3.0, "nulls": 2.0, "unique": 2.0}


def test_describe_counts_distinct_strings_at_scale():
    values = [None if i % 97 == 0 else f"v{(i * 7919) % 1234}" for i in range(20000)]
    values += ["", "", "v1"]
    d = vm.Frame.from_dict({"s": values}).describe()["s"]
    non_null = [v for v in values if v is not None]
    assert d == {"count": float(len(non_null)), "nulls": float(len(values) - len(non_null)),
                 "unique": float(len(set(non_null)))}


class IntSub(int):
    pass


class FloatSub(float):
    pass


# Elements of each kind that a column of that type accepts, and the value it
# must hold for them: plain Python rules, written out without the module.
ACCEPTED = {
    "int64": [0, -1, 7, 2**30 - 1, 2**30, -(2**30), -(2**30) - 1, 2**62, 2**63 - 1, -(2**63), True, False,
              IntSub(-5), np.int64(9)],
    "float64": [0.5, -0.0, 1e300, -2.25, FloatSub(1.5), 3, -(2**40), 2**70, True],
    "bool": [True, False, 0, 3, 2.5, 0.0, np.bool_(True)],
    "string": ["x", "", "é東", 5, 2.5, True, b"z", IntSub(4)],
}
REJECTED = {
    "int64": [2.5, 1.0, "1", 2**63, -(2**63) - 1, FloatSub(2.0)],
    "float64": ["1.5", b"x"],
    "bool": ["true", [1]],
}
HINT = {"int64": vm.DType.INT64, "float64": vm.DType.FLOAT64, "bool": vm.DType.BOOL, "string": vm.DType.STRING}


def expected_value(dtype, v):
    if v is None:
        return None
    return {"int64": int, "float64": float, "bool": bool, "string": str}[dtype](v)


@pytest.mark.parametrize("dtype", ["int64", "float64", "bool", "string"])
def test_from_dict_long_mixed_lists_against_plain_conversion(dtype):
    rng = random.Random(dtype)
    for n in (1, 63, 64, 65, 130, 1000):
        for null_rate in (0.0, 0.1, 0.9):
            values = [None if rng.random() < null_rate else rng.choice(ACCEPTED[dtype]) for _ in range(n)]
            values[-1] = None if n % 2 else values[-1]  # a trailing null on odd lengths
            for row_count in (None, n):
                f = vm.Frame.from_dict({"c": values}, {"c": HINT[dtype]}, row_count)
                got = f.column_by_name("c").to_python_list()
                want = [expected_value(dtype, v) for v in values]
                assert got == want, (n, null_rate)
                assert [type(v) for v in got] == [type(v) for v in want]
                assert f.describe()["c"]["nulls"] == want.count(None)
            if dtype != "string":
                for bad in REJECTED[dtype]:
                    spoiled = values[:]
                    row = rng.randrange(n)
                    spoiled[row] = bad
                    message = f"Unable to cast Python instance of type {type(bad)!r} to {dtype} (column 'c', row {row})"
                    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
                        vm.Frame.from_dict({"c": spoiled}, {"c": HINT[dtype]})
