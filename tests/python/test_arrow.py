"""Frames out through Arrow (arrow.export) and back in (arrow.to_frame), with
pyarrow, polars, pandas and DuckDB as the consumers and producers."""

import ctypes
import gc
import math

import numpy as np
import pytest

import _velmor_cpp as vm
from _velmor_cpp import arrow

pa = pytest.importorskip("pyarrow")


def comparable(values):
    """NaN as a marker, so that equal lists compare equal."""
    return ["NaN" if isinstance(v, float) and math.isnan(v) else v for v in values]


def cells(frame):
    """(name, type name, cells) per column."""
    types = frame.dtypes()
    return [(name, types[name], comparable(frame.column_by_index(i).to_python_list()))
            for i, name in enumerate(frame.column_names())]


def checked_table(exporter):
    """The exporter consumed by pyarrow as a table, a record batch and column
    arrays, every array checked in full."""
    table = pa.table(exporter)
    for column in table.columns:
        for chunk in column.chunks:
            chunk.validate(full=True)
    batch = pa.record_batch(exporter)
    batch.validate(full=True)
    assert [comparable(c.to_pylist()) for c in batch.columns] == [comparable(c.to_pylist()) for c in table.columns]
    return table


def long_texts_with_views():
    """A STRING column whose texts are row views into the bytes of the column
    it was filtered from: a row filter that keeps most rows of long texts
    refers to their bytes instead of copying them."""
    texts = [f"text number {i} " * 3 for i in range(200)]
    texts[7] = "ünïcödé " * 4
    keys = [None if i % 10 == 0 else i for i in range(200)]
    return vm.drop_nulls(vm.Frame.from_dict({"t": texts, "k": keys}), ["k"])


def frame_of(columns, hints=None):
    return vm.Frame.from_dict(columns, hints or {})


N = 130  # rows across three mask words
CASES = {
    "int64": frame_of({"a": list(range(-5, N - 5))}),
    "int64 nulls": frame_of({"a": [None if i % 7 == 3 else i * 10**12 for i in range(N)]}),
    "float64 nulls": frame_of({"a": [None if i % 5 == 0 else i / 3 for i in range(N - 4)] + [math.nan, -math.inf, math.inf, -0.0]}),
    "bool": frame_of({"a": [i % 3 == 0 for i in range(N)]}),
    "bool nulls": frame_of({"a": [None if i % 4 == 1 else i % 3 == 0 for i in range(N)]}),
    "string": frame_of({"a": [f"v{i}" for i in range(N)]}),
    "string nulls and empty": frame_of({"a": [None if i % 6 == 0 else "" if i % 6 == 1 else "x" * (i % 17) for i in range(N)]}),
    "multi-byte texts": frame_of({"a": ["é", "日本語", "🙂 ok", "", None, "a\x00b"]}),
    "null type": frame_of({"a": [None] * 5}, {"a": vm.NULL_TYPE}),
    "all null": frame_of({"i": [None] * 3, "f": [None] * 3, "b": [None] * 3, "s": [None] * 3},
                         {"i": vm.INT64, "f": vm.FLOAT64, "b": vm.BOOL, "s": vm.STRING}),
    "zero rows": frame_of({"i": [], "f": [], "b": [], "s": [], "n": []},
                          {"i": vm.INT64, "f": vm.FLOAT64, "b": vm.BOOL, "s": vm.STRING, "n": vm.NULL_TYPE}),
    "zero columns": vm.Frame(),
    "zero columns, rows": vm.Frame(4),
    "mixed": frame_of({"i": [1, None, 3], "f": [0.5, None, 2.0], "b": [None, True, False], "s": ["x", "yy", None],
                       "n": [None, None, None]}, {"n": vm.NULL_TYPE}),
    "row views": long_texts_with_views(),
}

ARROW_TYPES = {vm.INT64: pa.int64(), vm.FLOAT64: pa.float64(), vm.BOOL: pa.bool_(), vm.STRING: pa.large_string(),
               vm.NULL_TYPE: pa.null()}


@pytest.mark.parametrize("name", CASES)
def test_frame_to_pyarrow_and_back(name):
    frame = CASES[name]
    table = checked_table(arrow.export(frame))
    assert table.num_rows == frame.num_rows()
    expected_schema = [(n, ARROW_TYPES[frame.column_by_name(n).dtype()]) for n in frame.column_names()]
    assert [(f.name, f.type) for f in table.schema] == expected_schema
    assert all(f.nullable for f in table.schema)
    # Values as pyarrow reads them, against the frame's own cells.
    assert [comparable(table.column(i).to_pylist()) for i in range(table.num_columns)] == \
        [values for _, _, values in cells(frame)]
    back = arrow.to_frame(table)
    assert back.shape() == frame.shape()
    assert cells(back) == cells(frame)


@pytest.mark.parametrize("name", CASES)
def test_frame_to_polars_and_back(name):
    pl = pytest.importorskip("polars")
    frame = CASES[name]
    df = pl.DataFrame(arrow.export(frame))
    assert df.columns == frame.column_names()
    # polars holds texts as views and hands them out so; NULL_TYPE comes back as it went.
    back = arrow.to_frame(df)
    assert cells(back) == cells(frame)
    if frame.num_cols():
        assert back.shape() == frame.shape()


def test_each_export_shares_the_stored_values():
    frame = CASES["mixed"]
    clone = frame.clone()
    a, b = pa.table(arrow.export(frame)), pa.table(arrow.export(clone))
    for name in "ifbs":
        value_buffers = lambda t: [buf.address for buf in t[name].chunks[0].buffers()[1:]]
        assert value_buffers(a) == value_buffers(b)
    # A column taken out of the frame shares them too.
    column = pa.array(arrow.export(frame.column_by_name("s")))
    assert [buf.address for buf in column.buffers()[1:]] == [buf.address for buf in a["s"].chunks[0].buffers()[1:]]


def test_row_views_are_exported_as_contiguous_texts():
    frame = CASES["row views"]
    kept = frame.column_by_name("t").to_python_list()
    array = pa.table(arrow.export(frame))["t"].chunks[0]
    assert array.to_pylist() == kept and kept[0] == "text number 1 " * 3
    assert array.buffers()[2].size == sum(len(t.encode()) for t in kept)


def test_validity_bitmap_only_where_there_are_nulls():
    frame = frame_of({"full": [1, 2, 3], "gaps": [1, None, 3]})
    table = pa.table(arrow.export(frame))
    assert table["full"].chunks[0].buffers()[0] is None
    assert table["gaps"].chunks[0].null_count == 1
    bitmap = table["gaps"].chunks[0].buffers()[0].to_pybytes()
    assert bitmap[0] & 0b111 == 0b101


def test_export_of_a_column():
    column = vm.Column("c", vm.STRING)
    for v in ["a", None, "ß"]:
        column.push_back(v)
    exporter = arrow.export(column)
    assert isinstance(exporter, arrow.ColumnExporter)
    assert not hasattr(exporter, "__arrow_c_stream__")
    array = pa.array(exporter)
    array.validate(full=True)
    assert array.type == pa.large_string() and array.to_pylist() == ["a", None, "ß"]
    field = pa.field(exporter)
    assert (field.name, field.type, field.nullable) == ("c", pa.large_string(), True)


def test_requested_string_type_is_honoured():
    frame = frame_of({"s": ["a", None, "bc"], "i": [1, 2, 3]})
    exporter = arrow.export(frame)
    wanted = pa.schema([("s", pa.string()), ("i", pa.int32())])
    batch = pa.RecordBatch._import_from_c_capsule(*exporter.__arrow_c_array__(wanted.__arrow_c_schema__()))
    batch.validate(full=True)
    # The string is given; the int32 asked for is not, as the protocol allows.
    assert batch.schema.types == [pa.string(), pa.int64()]
    assert batch.to_pydict() == {"s": ["a", None, "bc"], "i": [1, 2, 3]}
    reader = pa.RecordBatchReader._import_from_c_capsule(exporter.__arrow_c_stream__(wanted.__arrow_c_schema__()))
    assert reader.schema.types == [pa.string(), pa.int64()]
    column = arrow.export(frame.column_by_name("s"))
    array = pa.Array._import_from_c_capsule(*column.__arrow_c_array__(pa.string().__arrow_c_schema__()))
    array.validate(full=True)
    assert array.type == pa.string() and array.to_pylist() == ["a", None, "bc"]
    with pytest.raises(TypeError, match="requested_schema must be None or a PyCapsule named 'arrow_schema'"):
        exporter.__arrow_c_stream__("string")


def capsule_name(capsule):
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    return get_name(capsule).decode()


def test_capsules_follow_the_protocol():
    exporter = arrow.export(CASES["mixed"])
    assert capsule_name(exporter.__arrow_c_schema__()) == "arrow_schema"
    schema, array = exporter.__arrow_c_array__()
    assert (capsule_name(schema), capsule_name(array)) == ("arrow_schema", "arrow_array")
    assert capsule_name(exporter.__arrow_c_stream__()) == "arrow_array_stream"
    # Every call gives a new, independent capsule: one exporter serves many consumers.
    tables = [pa.table(exporter) for _ in range(3)]
    del tables[0]
    gc.collect()
    assert all(t.equals(pa.table(exporter)) for t in tables)
    # A consumed capsule is empty: importing it again is refused by the consumer.
    stream = exporter.__arrow_c_stream__()
    pa.RecordBatchReader._import_from_c_capsule(stream).read_all()
    with pytest.raises(ValueError, match="released"):
        arrow.to_frame(type("Twice", (), {"__arrow_c_stream__": lambda self: stream})())


def test_exported_data_outlives_the_frame():
    frame = frame_of({"i": list(range(1000)), "s": [str(i) * 3 for i in range(1000)]})
    exporter = arrow.export(frame)
    del frame
    gc.collect()
    table = pa.table(exporter)
    del exporter
    gc.collect()
    assert table["i"].to_pylist() == list(range(1000))
    assert table["s"].to_pylist()[-1] == "999999999"


def test_later_changes_do_not_reach_what_was_exported():
    column = vm.Column("c", vm.INT64)
    for v in [1, 2, 3]:
        column.push_back(v)
    exporter = arrow.export(column)
    consumed_before = pa.array(exporter)
    column.push_back(4)
    column.push_null()
    assert consumed_before.to_pylist() == [1, 2, 3]
    assert pa.array(exporter).to_pylist() == [1, 2, 3]
    assert column.to_python_list() == [1, 2, 3, 4, None]

    frame = frame_of({"a": [1, 2]})
    exporter = arrow.export(frame)
    added = vm.Column("b", vm.STRING)
    added.push_back("x")
    added.push_back("y")
    frame.add_column(added)
    assert pa.table(exporter).column_names == ["a"]
    assert frame.column_names() == ["a", "b"]


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_capsules_dropped_unconsumed_release_their_data():
    # Each round makes a fresh 8 MB column (a fill writes new values) whose only
    # holders are the capsules: a capsule that kept its structure would keep
    # them, 800 MB in all. The buffers are page mappings of their own, which an
    # allocator's quarantine (under AddressSanitizer) does not hold back.
    base = vm.Frame.from_dict({"a": [None] + list(range(999_999))})

    def round_():
        frame = vm.fill_nulls(base, 5)
        exporter = arrow.export(frame)
        kept = [exporter.__arrow_c_schema__(), *exporter.__arrow_c_array__(), exporter.__arrow_c_stream__(),
                *arrow.export(frame.column_by_index(0)).__arrow_c_array__()]
        del frame, exporter
        return kept

    round_()
    gc.collect()
    before = rss_bytes()
    for _ in range(100):
        round_()
    gc.collect()
    assert rss_bytes() - before < 200 * 2**20


def test_export_refuses_what_arrow_cannot_hold():
    column = vm.Column("raw", vm.STRING)
    column.push_back("ok")
    column.push_back(b"\xff")
    with pytest.raises(ValueError, match=r"^Column 'raw' row 1 is not valid UTF-8$"):
        arrow.export(column)
    # Each text is checked on its own: two halves of one character are two bad texts.
    halves = vm.Column("halves", vm.STRING)
    halves.push_back(b"\xc3")
    halves.push_back(b"\xa9")
    with pytest.raises(ValueError, match=r"^Column 'halves' row 0 is not valid UTF-8$"):
        arrow.export(frame_with(halves))
    with pytest.raises(ValueError, match=r"^Column 0's name holds a NUL byte$"):
        arrow.export(vm.Column("a\x00b", vm.INT64))
    with pytest.raises(TypeError):
        arrow.export([1, 2])


def frame_with(column):
    frame = vm.Frame()
    frame.add_column(column)
    return frame


# Arrow types a column is read from: (array, column type, cells).
IMPORTED = {
    "int8": (pa.array([-128, None, 127], pa.int8()), "int64", [-128, None, 127]),
    "int16": (pa.array([-2**15, 2**15 - 1, None], pa.int16()), "int64", [-2**15, 2**15 - 1, None]),
    "int32": (pa.array([-2**31, None, 2**31 - 1], pa.int32()), "int64", [-2**31, None, 2**31 - 1]),
    "uint8": (pa.array([255, 0, None], pa.uint8()), "int64", [255, 0, None]),
    "uint16": (pa.array([65535, None], pa.uint16()), "int64", [65535, None]),
    "uint32": (pa.array([2**32 - 1, None], pa.uint32()), "int64", [2**32 - 1, None]),
    "uint64 that fits": (pa.array([2**63 - 1, None, 0], pa.uint64()), "int64", [2**63 - 1, None, 0]),
    "int64 extremes": (pa.array([-2**63, 2**63 - 1], pa.int64()), "int64", [-2**63, 2**63 - 1]),
    "float16": (pa.array(np.array([1.5, -0.0, 65504, np.inf, 2**-24], np.float16)), "float64",
                [1.5, -0.0, 65504.0, math.inf, 2**-24]),
    "float32": (pa.array([0.1, None, -2.5], pa.float32()), "float64", [float(np.float32(0.1)), None, -2.5]),
    "bool": (pa.array([True, None, False] * 30), "bool", [True, None, False] * 30),
    "string": (pa.array(["a", None, "", "é"], pa.string()), "string", ["a", None, "", "é"]),
    "large_string": (pa.array(["a", None, "日本"], pa.large_string()), "string", ["a", None, "日本"]),
    "string_view": (pa.array(["short", None, "a text longer than twelve bytes", ""], pa.string_view()), "string",
                    ["short", None, "a text longer than twelve bytes", ""]),
    "dictionary": (pa.array(["b", "a", None, "b"]).dictionary_encode(), "string", ["b", "a", None, "b"]),
    "dictionary of large_string": (pa.DictionaryArray.from_arrays(pa.array([1, 0, None, 1], pa.int8()),
                                                                  pa.array(["x", "y"], pa.large_string())),
                                   "string", ["y", "x", None, "y"]),
    "dictionary with a null entry": (pa.DictionaryArray.from_arrays(pa.array([0, 1, 0], pa.uint16()),
                                                                    pa.array([None, "z"])), "string", [None, "z", None]),
    "null": (pa.array([None, None], pa.null()), "null", [None, None]),
}


@pytest.mark.parametrize("name", IMPORTED)
def test_arrow_types_become_column_types(name):
    array, dtype, expected = IMPORTED[name]
    frame = arrow.to_frame(pa.table({"c": array}))
    assert frame.dtypes() == {"c": dtype}
    got = frame.column_by_name("c").to_python_list()
    assert [repr(v) for v in got] == [repr(v) for v in expected]


def test_slices_and_batches_read_in_order():
    rng = np.random.default_rng(5)
    def batch(n):
        ints = [None if rng.random() < 0.2 else int(v) for v in rng.integers(-1000, 1000, n)]
        texts = [None if rng.random() < 0.2 else "t" * int(k) for k in rng.integers(0, 20, n)]
        bools = [None if rng.random() < 0.2 else bool(v) for v in rng.integers(0, 2, n)]
        views = [None if rng.random() < 0.2 else f"view {k} " * int(k % 4) for k in rng.integers(0, 9, n)]
        return pa.record_batch({"i": pa.array(ints, pa.int32()), "s": pa.array(texts, pa.string()),
                                "b": pa.array(bools), "v": pa.array(views, pa.string_view()),
                                "d": pa.array(texts).dictionary_encode()})

    # Batches of odd lengths and odd slices put every part at a bit offset within a word.
    table = pa.Table.from_batches([batch(37).slice(3, 30), batch(70), batch(5), batch(200).slice(67, 101)])
    frame = arrow.to_frame(table)
    assert frame.num_rows() == 30 + 70 + 5 + 101
    assert [frame.column_by_name(n).to_python_list() for n in "isbvd"] == [table[n].to_pylist() for n in "isbvd"]
    sliced = table.slice(41, 90)
    frame = arrow.to_frame(sliced)
    assert [frame.column_by_name(n).to_python_list() for n in "isbvd"] == [sliced[n].to_pylist() for n in "isbvd"]


def test_null_slots_hold_placeholders_whatever_arrow_holds_there():
    # A null row of Arrow may hold any value and cover any bytes.
    validity = pa.py_buffer(bytes([0b101]))
    big = pa.Array.from_buffers(pa.uint64(), 3, [validity, pa.py_buffer(np.array([1, 2**64 - 1, 3], np.uint64).tobytes())])
    texts = pa.Array.from_buffers(pa.string(), 3, [validity, pa.py_buffer(np.array([0, 1, 3, 4], np.int32).tobytes()),
                                                    pa.py_buffer(b"a\xff\xfeb")])
    frame = arrow.to_frame(pa.table({"u": big, "s": texts}))
    assert frame.column_by_name("u").to_python_list() == [1, None, 3]
    assert frame.column_by_name("u").to_numpy_int().tolist() == [1, 0, 3]
    assert frame.column_by_name("s").to_python_list() == ["a", None, "b"]
    assert frame.column_by_name("s").memory_usage() < 200


def test_struct_arrays_and_plain_arrays():
    structs = pa.array([{"a": 1, "b": "x"}, None, {"a": 3, "b": None}])
    frame = arrow.to_frame(structs)
    assert cells(frame) == [("a", "int64", [1, None, 3]), ("b", "string", ["x", None, None])]
    # Any other type is one column, named after its field.
    assert cells(arrow.to_frame(pa.array([1, 2]))) == [("", "int64", [1, 2])]
    assert cells(arrow.to_frame(pa.chunked_array([[1], [2, None]], pa.int16()))) == [("", "int64", [1, 2, None])]


@pytest.mark.parametrize("array, message", [
    (pa.array([1, 2], pa.date32()), "Column 'c' has unsupported Arrow type date32[day]"),
    (pa.array([1], pa.timestamp("us", tz="UTC")), "Column 'c' has unsupported Arrow type timestamp[us, tz=UTC]"),
    (pa.array([[1]]), "Column 'c' has unsupported Arrow type list"),
    (pa.array([b"x"]), "Column 'c' has unsupported Arrow type binary"),
    (pa.array([1, 2]).dictionary_encode(), "Column 'c' has unsupported Arrow type dictionary<values=int64, indices=int32>"),
    (pa.array([1, 2**63, None, 2**64 - 1], pa.uint64()), "Column 'c' row 1: uint64 value 9223372036854775808 does not fit int64"),
    (pa.array([b"ok", b"\xff"], pa.binary()).cast(pa.string(), safe=False), "Column 'c' row 1 is not valid UTF-8"),
    (pa.array([b"\xc3", b"\xa9"], pa.binary()).cast(pa.large_string(), safe=False), "Column 'c' row 0 is not valid UTF-8"),
    (pa.array([b"ok", b"abcdefghijklm\xff"], pa.binary()).cast(pa.string(), safe=False).cast(pa.string_view()),
     "Column 'c' row 1 is not valid UTF-8"),
])
def test_to_frame_refuses_what_a_column_cannot_hold(array, message):
    with pytest.raises(ValueError, match=f"^{message.replace('[', '\\[').replace(']', '\\]')}$"):
        arrow.to_frame(pa.table({"c": array}))


def test_to_frame_refuses_repeated_names_and_other_objects():
    table = pa.Table.from_arrays([pa.array([1]), pa.array(["x"])], names=["x", "x"])
    with pytest.raises(ValueError, match="^Column 'x' already exists in Frame. Drop or rename it before adding.$"):
        arrow.to_frame(table)
    with pytest.raises(TypeError, match="needs an object with __arrow_c_stream__ or __arrow_c_array__, not list"):
        arrow.to_frame([1, 2])
    fake = type("Fake", (), {"__arrow_c_stream__": lambda self: object()})()
    with pytest.raises(TypeError, match="Fake.__arrow_c_stream__\\(\\) did not return a PyCapsule named 'arrow_array_stream'"):
        arrow.to_frame(fake)


def test_a_failing_producer_stream_raises():
    def batches():
        yield pa.record_batch({"a": [1, 2]})
        raise ValueError("producer gave up")

    reader = pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), batches())
    with pytest.raises(RuntimeError, match="^Arrow stream failed: .*producer gave up"):
        arrow.to_frame(reader)


def test_pandas_and_duckdb():
    pd = pytest.importorskip("pandas")
    duckdb = pytest.importorskip("duckdb")
    frame = CASES["mixed"]
    df = pd.DataFrame.from_arrow(arrow.export(frame))
    assert list(df.columns) == frame.column_names()
    assert df["s"].tolist()[:2] == ["x", "yy"] and df["i"].isna().tolist() == [False, True, False]
    assert cells(arrow.to_frame(pd.DataFrame({"i": [1, 2], "s": ["a", None]}))) == \
        [("i", "int64", [1, 2]), ("s", "string", ["a", None])]
    exported = arrow.export(frame)  # found by DuckDB by its name
    relation = duckdb.sql("select i, s from exported where b is not null order by i nulls first")
    assert relation.fetchall() == [(None, "yy"), (3, None)]
    assert cells(arrow.to_frame(duckdb.sql("select * from exported"))) == cells(frame)


def test_the_submodule_imports_by_its_dotted_name():
    import subprocess
    import sys

    code = "import _velmor_cpp.arrow\nfrom _velmor_cpp.arrow import to_frame\nprint(_velmor_cpp.arrow.export.__name__, to_frame.__module__)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["export", "_velmor_cpp.arrow"]
