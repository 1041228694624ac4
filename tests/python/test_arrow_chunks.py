"""The chunks of an open CsvChunkReader as a lazy Arrow stream (arrow.export_chunks),
consumed by pyarrow, polars and DuckDB."""

import gc
import threading

import pytest

import _velmor_cpp as vm
from _velmor_cpp import arrow

pa = pytest.importorskip("pyarrow")


def write(tmp_path, text, name="in.csv"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def opened(path, **settings):
    config = vm.CsvConfig()
    for key, value in settings.items():
        setattr(config, key, value)
    reader = vm.CsvChunkReader(config)
    reader.open(path)
    return reader


def mixed_csv(tmp_path, rows=1000):
    lines = ["id,name,score,ok"]
    for i in range(rows):
        name = "" if i % 9 == 0 else f"név {i}"
        score = "" if i % 7 == 0 else f"{i / 4}"
        lines.append(f"{i},{name},{score},{'true' if i % 3 else 'false'}")
    return write(tmp_path, "\n".join(lines) + "\n")


def test_batches_are_the_chunks_and_equal_a_whole_read(tmp_path):
    path = mixed_csv(tmp_path)
    stream = pa.RecordBatchReader.from_stream(arrow.export_chunks(opened(path), 300))
    assert [(f.name, f.type) for f in stream.schema] == [
        ("id", pa.int64()), ("name", pa.large_string()), ("score", pa.float64()), ("ok", pa.bool_())]
    batches = list(stream)
    assert [b.num_rows for b in batches] == [300, 300, 300, 100]
    for b in batches:
        b.validate(full=True)
    whole, _ = vm.CsvReader().read(path)
    table = pa.Table.from_batches(batches)
    assert [table[n].to_pylist() for n in whole.column_names()] == \
        [whole.column_by_name(n).to_python_list() for n in whole.column_names()]


def test_chunks_are_read_only_when_asked_for(tmp_path):
    path = write(tmp_path, "a\n" + "".join(f"{i}\n" for i in range(10)))
    reader = opened(path)
    stream = pa.RecordBatchReader.from_stream(arrow.export_chunks(reader, 4))
    # The schema took the first chunk; the reader itself gives the second.
    frame, _ = reader.next_chunk(4)
    assert frame.column_by_name("a").to_python_list() == [4, 5, 6, 7]
    assert [b.column(0).to_pylist() for b in stream] == [[0, 1, 2, 3], [8, 9]]


def test_polars_and_duckdb_stream_it(tmp_path):
    path = mixed_csv(tmp_path, 500)
    whole, _ = vm.CsvReader().read(path)
    pl = pytest.importorskip("polars")
    # polars reads the batches on threads of its own.
    df = pl.scan_arrow_c_stream(arrow.export_chunks(opened(path), 128)).filter(pl.col("ok")).collect()
    assert df["id"].to_list() == [i for i in range(500) if i % 3]
    duckdb = pytest.importorskip("duckdb")
    chunks = pa.RecordBatchReader.from_stream(arrow.export_chunks(opened(path), 128))
    assert duckdb.sql("select count(*), sum(id) from chunks").fetchall() == [(500, sum(range(500)))]
    assert arrow.to_frame(arrow.export_chunks(opened(path), 77)).shape() == whole.shape()


@pytest.mark.parametrize("text, message", [
    ("a\n1\n2\nx\n", "Type mismatch in chunk for column 'a': expected int64 but found incompatible value 'x'"),
    ("a,b\n1,2\n3,4\n5\n", "CSV row 4 has 1 fields; expected 2"),
    ("a,b\n1,\n2,\n3,4\n", "Column 'b' changed type from string to int64 after the stream's schema was settled"),
])
def test_a_failing_chunk_ends_the_stream_with_its_error(tmp_path, text, message):
    path = write(tmp_path, text)
    stream = pa.RecordBatchReader.from_stream(arrow.export_chunks(opened(path), 2))
    first = stream.read_next_batch()
    assert first.num_rows == 2
    with pytest.raises(pa.ArrowInvalid, match=message.replace("(", r"\(")):
        stream.read_next_batch()
    with pytest.raises(RuntimeError, match="^Arrow stream failed: " + message.replace("(", r"\(")):
        arrow.to_frame(arrow.export_chunks(opened(path), 2))


def test_bad_rows_left_out_are_listed(tmp_path):
    path = write(tmp_path, "a,b\n1,x\n2\n3,y\n4,z,extra\n5,w\n")
    exporter = arrow.export_chunks(opened(path), 2, "skip")
    table = pa.table(exporter)
    assert table["a"].to_pylist() == [1, 3, 5]
    assert [(b.row, b.expected, b.actual) for b in exporter.bad_rows()] == [(3, 2, 1), (5, 2, 3)]


def test_the_stream_is_taken_once_and_keeps_its_reader(tmp_path):
    path = write(tmp_path, "a\n1\n2\n3\n")
    exporter = arrow.export_chunks(opened(path), 2)
    capsule = exporter.__arrow_c_stream__()
    with pytest.raises(RuntimeError, match="^The chunk stream was taken already: the chunks of a reader can be read once$"):
        exporter.__arrow_c_stream__()
    del exporter
    gc.collect()
    assert pa.RecordBatchReader._import_from_c_capsule(capsule).read_all()["a"].to_pylist() == [1, 2, 3]


def test_reader_errors_come_from_the_first_chunk(tmp_path):
    closed = vm.CsvChunkReader()
    with pytest.raises(RuntimeError, match="^CsvChunkReader is not open$"):
        arrow.export_chunks(closed, 10).__arrow_c_stream__()
    path = write(tmp_path, "a\n1\n")
    with pytest.raises(RuntimeError, match="^chunksize must be greater than 0$"):
        pa.table(arrow.export_chunks(opened(path), 0))
    with pytest.raises(TypeError):
        arrow.export_chunks(vm.CsvReader(), 10)


def test_an_empty_file_is_an_empty_stream(tmp_path):
    path = write(tmp_path, "a,b\n")
    table = pa.table(arrow.export_chunks(opened(path), 10))
    assert table.num_rows == 0


def test_streams_on_other_threads_release_the_reader(tmp_path):
    # A consumer's thread pulls without the GIL and releases the stream there.
    path = mixed_csv(tmp_path, 300)
    results = []

    def consume(capsule):
        results.append(pa.RecordBatchReader._import_from_c_capsule(capsule).read_all().num_rows)

    threads = [threading.Thread(target=consume, args=(arrow.export_chunks(opened(path), 50).__arrow_c_stream__(),))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [300] * 4


INTERRUPTED = r"""
import _thread, json, os, sys, threading
import _velmor_cpp as vm
from _velmor_cpp import arrow

path, rows_per_chunk = sys.argv[1], int(sys.argv[2])
os.mkfifo(path)
rows = "".join(f"{i},text {i}\n" for i in range(20_000))
wrote = threading.Event()

def writer():
    # A part of the file, then Ctrl-C while the reader waits for the rest:
    # the signal comes inside the native read, wherever that stands.
    with open(path, "w") as f:
        f.write("a,b\n" + rows * 3)
        f.flush()
        wrote.wait(0.2)
        _thread.interrupt_main()
        try:
            f.write(rows * 10)
        except BrokenPipeError:
            pass

out = {}
reader = vm.CsvChunkReader()
thread = threading.Thread(target=writer)
thread.start()
reader.open(path)
try:
    try:
        arrow.to_frame(arrow.export_chunks(reader, rows_per_chunk))
        out["finished"] = True
    except RuntimeError as e:
        out["error"] = str(e)
        for _ in range(1000):
            pass
except KeyboardInterrupt:
    out["interrupted"] = True
# What the stream left: the reader closed in the middle of a chunk, or the rows
# it had not read yet.
try:
    rest = reader.next_chunk(10**6)
    out["remaining"] = rest[0].num_rows() if rest else 0
except RuntimeError as e:
    out["refused"] = str(e)
thread.join()
print(json.dumps(out))
"""


@pytest.mark.parametrize("rows_per_chunk", [100_000, 20_000])
def test_ctrl_c_stops_a_stream(tmp_path, rows_per_chunk):
    # 100k rows: the chunk read to settle the schema is stopped, in the call
    # of __arrow_c_stream__; 20k: a later chunk, pulled by the consumer (here
    # to_frame, without the GIL), which fails and raises KeyboardInterrupt
    # again. Either way the stream stops where the signal came, not at the end.
    import json
    import subprocess
    import sys

    result = subprocess.run([sys.executable, "-c", INTERRUPTED, str(tmp_path / "pipe.csv"), str(rows_per_chunk)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    out = json.loads(result.stdout)
    assert out.get("interrupted") and not out.get("finished"), out
    assert "interrupted" in out.get("refused", "") or out["remaining"] > 0, out
    assert out.get("error", "Arrow stream failed: KeyboardInterrupt") == "Arrow stream failed: KeyboardInterrupt"
