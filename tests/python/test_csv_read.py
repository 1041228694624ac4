import math
import os
import threading

import pytest

import _velmor_cpp as vm


def write(tmp_path, content, name="data.csv"):
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
    return str(path)


def columns(frame):
    return {n: (frame.column_by_name(n).dtype(), frame.column_by_name(n).to_python_list()) for n in frame.column_names()}


def test_read_returns_frame_and_bad_rows(tmp_path):
    path = write(tmp_path, 'id,price,ok,name\n1,2.5,true,"a, b"\n2,,FALSE,"say ""hi"""\n3,4\n5,1,true,x,extra\n')
    c = vm.CsvConfig()
    c.mode = "lenient"
    result = vm.CsvReader(c).read(path, "skip")
    assert isinstance(result, tuple) and len(result) == 2
    frame, bad = result
    assert columns(frame) == {
        "id": (vm.INT64, [1, 2, 3]),
        "price": (vm.FLOAT64, [2.5, None, 4.0]),
        "ok": (vm.BOOL, [True, False, None]),
        "name": (vm.STRING, ["a, b", 'say "hi"', None]),
    }
    assert isinstance(bad, list) and len(bad) == 1
    assert (bad[0].row, bad[0].expected, bad[0].actual) == (5, 4, 5)
    with pytest.raises(AttributeError):
        bad[0].row = 1


def test_strict_mode_error_and_policies(tmp_path):
    path = write(tmp_path, "a,b\n1,2\n3\n4,5,6\n")
    reader = vm.CsvReader()
    with pytest.raises(RuntimeError, match=r"^CSV row 3 has 1 fields; expected 2$"):
        reader.read(path)
    for policy in ("skip", "warn", "Error"):
        frame, bad = reader.read(path, on_bad_lines=policy)
        assert columns(frame) == {"a": (vm.INT64, [1]), "b": (vm.INT64, [2])}
        assert [(b.row, b.expected, b.actual) for b in bad] == [(3, 2, 1), (4, 2, 3)]


def test_scan_schema(tmp_path):
    path = write(tmp_path, "\ufeffa,b,c\n1,x,2.5\n1,2,3,4\n2,y,\n")
    reader = vm.CsvReader()
    schema, warnings = reader.scan_schema(path, "warn")
    assert schema == {"a": "int64", "b": "string", "c": "float64"}
    assert list(schema) == ["a", "b", "c"]
    assert warnings == ["CSV row 3 has 4 fields; expected 3"]
    with pytest.raises(RuntimeError, match=r"^CSV row 3 has 4 fields; expected 3$"):
        reader.scan_schema(path)
    assert reader.scan_schema(write(tmp_path, "", "empty.csv")) == ({}, [])


def test_scan_schema_reads_only_the_sample(tmp_path):
    content = "a\n" + "1\n" * 5 + "x\n" + '"never closed\n'
    c = vm.CsvConfig()
    c.sample_size = 5
    assert vm.CsvReader(c).scan_schema(write(tmp_path, content)) == ({"a": "int64"}, [])


def test_config_is_copied_into_the_reader(tmp_path):
    path = write(tmp_path, "a;b\n1;2\n")
    c = vm.CsvConfig()
    c.delimiter = ";"
    reader = vm.CsvReader(config=c)
    c.delimiter = ","
    frame, _ = reader.read(path=path)
    assert frame.column_names() == ["a", "b"]
    assert vm.CsvReader().read(path)[0].column_names() == ["a;b"]


@pytest.mark.parametrize(
    "content, message",
    [
        (b"a\n1\x00\n", "CSV input contains NUL bytes and appears to be binary or corrupted"),
        (b"\x7fELF\x02\x01\x01\x00\x00", "CSV input contains NUL bytes and appears to be binary or corrupted"),
        (b'a\n1\n"x\ny\n', "Unterminated quoted field starting at line 3"),
        (b"a\n\xff\n", "Invalid UTF-8 sequence encountered"),
        (b"\xff\n1\n", "Invalid UTF-8 sequence encountered"),
        (b"a,,b\n", "CSV header contains an empty column name"),
        (b"a,b,a\n", "Duplicate column name: a"),
    ],
)
def test_bad_input_errors(tmp_path, content, message):
    path = write(tmp_path, content)
    reader = vm.CsvReader()
    with pytest.raises(RuntimeError) as info:
        reader.read(path)
    assert str(info.value) == message


def test_forced_column_error(tmp_path):
    c = vm.CsvConfig()
    c.dtype = {"a": "int64"}
    with pytest.raises(RuntimeError, match=r"^CsvReadError: Invalid token 'x' for forced int64 column$"):
        vm.CsvReader(c).read(write(tmp_path, "a\n1\nx\n"))


def test_missing_file_and_directory(tmp_path):
    reader = vm.CsvReader()
    for path in (str(tmp_path / "missing.csv"), str(tmp_path)):
        with pytest.raises(RuntimeError) as info:
            reader.read(path)
        assert str(info.value) == f"Cannot open file: {path}"
        with pytest.raises(RuntimeError) as info:
            reader.scan_schema(path)
        assert str(info.value) == f"Cannot open file: {path}"


def test_empty_and_header_only(tmp_path):
    reader = vm.CsvReader()
    frame, bad = reader.read(write(tmp_path, "", "empty.csv"))
    assert frame.column_names() == [] and bad == []
    frame, bad = reader.read(write(tmp_path, "a,b\n", "header.csv"))
    assert columns(frame) == {"a": (vm.STRING, []), "b": (vm.STRING, [])}


def test_encoding_errors_replace(tmp_path):
    c = vm.CsvConfig()
    c.encoding_errors = "replace"
    frame, _ = vm.CsvReader(c).read(write(tmp_path, b"a\nx\xffy\n"))
    assert frame.column_by_name("a").to_python_list() == ["x\ufffdy"]


def test_special_floats(tmp_path):
    frame, _ = vm.CsvReader().read(write(tmp_path, "f\ninf\n-INF\nNaN\n1e-400\n"))
    values = frame.column_by_name("f").to_python_list()
    assert values[:2] == [math.inf, -math.inf] and math.isnan(values[2]) and values[3] == 0.0


def test_huge_single_field(tmp_path):
    size = 100 * 1024 * 1024
    path = tmp_path / "big.csv"
    with open(path, "wb") as fh:
        fh.write(b"text\n")
        fh.write(b"x" * size)
        fh.write(b"\n")
    frame, bad = vm.CsvReader().read(str(path))
    col = frame.column_by_name("text")
    assert frame.num_rows() == 1 and bad == [] and col.dtype() == vm.STRING
    assert len(col.at(0)) == size


def test_read_releases_the_gil(tmp_path):
    path = write(tmp_path, "a,b\n" + "1,2.5\n" * 300_000)
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        before = len(ticks)
        frame, _ = vm.CsvReader().read(path)
        during = len(ticks) - before
    finally:
        done.set()
        t.join()
    assert frame.num_rows() == 300_000
    assert during > 0
