"""A frame written by CsvWriter and read back by CsvReader keeps its columns, types and values.

The known, intended losses (documented in the README) are kept out of the generated data:
an empty text reads back as null, and a text column whose every value looks like a number
or a boolean reads back as that type. Each column therefore starts with a value that fixes
its type: a non-integral float, an unmistakable text.
"""

import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _velmor_cpp as vm

ints = st.integers(min_value=-(2**63), max_value=2**63 - 1)
floats = st.one_of(
    st.floats(allow_nan=False, allow_infinity=True, width=64),
    st.just(float("nan")),
)
texts = st.text(
    alphabet=st.characters(codec="utf-8", exclude_categories=("Cs",), exclude_characters="\x00"),
    min_size=1,
    max_size=12,
)


def column(values, first):
    return st.lists(st.one_of(st.none(), values), min_size=0, max_size=12).map(lambda v: [first] + v)


frames = st.tuples(
    column(ints, 7),
    column(floats, 0.5),
    column(st.booleans(), True),
    column(texts, 'x, "quoted"\r\nline'),
).map(lambda cols: [c[: min(len(x) for x in cols)] for c in cols])


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return a == b and type(a) is type(b)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(frames, st.sampled_from([",", ";", "\t", "|"]), st.sampled_from(["\n", "\r\n"]))
def test_write_then_read_keeps_types_and_values(tmp_path, cols, delimiter, terminator):
    names = ["i", "f", "b", "s"]
    frame = vm.Frame.from_dict(dict(zip(names, cols)))
    wconfig = vm.CsvWriteConfig()
    wconfig.delimiter = delimiter
    wconfig.line_terminator = terminator
    path = str(tmp_path / "roundtrip.csv")
    vm.CsvWriter(wconfig).write(frame, path)

    rconfig = vm.CsvConfig()
    rconfig.delimiter = delimiter
    back, bad = vm.CsvReader(rconfig).read(path)
    assert bad == []
    assert back.column_names() == names
    assert [back.dtypes()[n] for n in names] == ["int64", "float64", "bool", "string"]
    for name in names:
        want = frame.column_by_name(name).to_python_list()
        got = back.column_by_name(name).to_python_list()
        assert len(got) == len(want)
        assert all(same(w, g) for w, g in zip(want, got)), (name, want, got)


def test_known_losses_are_as_documented(tmp_path):
    frame = vm.Frame.from_dict({"t": ["", "12", None], "u": ["true", "false", None], "f": [1.0, 2.0, None]})
    path = str(tmp_path / "lossy.csv")
    vm.CsvWriter().write(frame, path)
    back, _ = vm.CsvReader().read(path)
    assert back.dtypes() == {"t": "int64", "u": "bool", "f": "int64"}
    assert back.column_by_name("t").to_python_list() == [None, 12, None]


def write_then_read(tmp_path, frame, wconfig=None, rconfig=None):
    path = str(tmp_path / "back.csv")
    vm.CsvWriter(wconfig or vm.CsvWriteConfig()).write(frame, path)
    back, bad = vm.CsvReader(rconfig or vm.CsvConfig()).read(path)
    assert bad == []
    return back, open(path, "rb").read()


def null_column(rows):
    c = vm.Column("n", vm.NULL_TYPE)
    for _ in range(rows):
        c.push_null()
    f = vm.Frame()
    f.add_column(c)
    return f


@pytest.mark.parametrize("frame, rows", [
    (vm.Frame.from_dict({"t": ["x", None, "y", None]}), ["x", None, "y", None]),
    (vm.Frame.from_dict({"t": ["", "x", ""]}), [None, "x", None]),  # an empty text reads back as null
    (vm.Frame.from_dict({"i": [None, 2, None]}), [None, 2, None]),
    (vm.Frame.from_dict({"f": [0.5, None]}), [0.5, None]),
    (vm.Frame.from_dict({"b": [None, True]}), [None, True]),
    (null_column(2), [None, None]),
])
def test_one_column_rows_with_empty_cells_survive(tmp_path, frame, rows):
    back, data = write_then_read(tmp_path, frame)
    assert b"\n\n" not in data
    assert back.shape() == (len(rows), 1)
    assert back.column_by_index(0).to_python_list() == rows


def test_frame_without_columns_is_an_empty_file(tmp_path):
    for frame in (vm.Frame(), vm.Frame(3)):
        back, data = write_then_read(tmp_path, frame)
        assert data == b""
        assert back.shape() == (0, 0)


def test_leading_byte_order_mark_in_first_field_survives(tmp_path):
    frame = vm.Frame.from_dict({"\ufeffid": ["\ufeffx"], "\ufeffb": ["\ufeffy"]})
    back, data = write_then_read(tmp_path, frame)
    # Only the field that opens the file needs quotes.
    assert data == '"\ufeffid",\ufeffb\n\ufeffx,\ufeffy\n'.encode()
    assert back.column_names() == ["\ufeffid", "\ufeffb"]
    assert [back.column_by_index(i).to_python_list() for i in (0, 1)] == [["\ufeffx"], ["\ufeffy"]]

    headerless = vm.CsvWriteConfig()
    headerless.write_header = False
    rconfig = vm.CsvConfig()
    rconfig.has_header = False
    back, data = write_then_read(tmp_path, frame, headerless, rconfig)
    assert data == '"\ufeffx",\ufeffy\n'.encode()
    assert [back.column_by_index(i).to_python_list() for i in (0, 1)] == [["\ufeffx"], ["\ufeffy"]]
