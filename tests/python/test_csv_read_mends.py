"""Regressions of the read path: failed opens, single-open reads of pipes, non-ASCII delimiters, UTF-8 of
the chunked reader, characters cut off by the end of the input, NUL bytes in paths, wide usecols/dtype and limits that stop before the next record."""
import json
import re
import subprocess
import sys
import textwrap

import pytest

import _velmor_cpp as vm


def write(tmp_path, content, name="data.csv"):
    path = tmp_path / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
    return str(path)


def config(**settings):
    c = vm.CsvConfig()
    for key, value in settings.items():
        setattr(c, key, value)
    return c


def run_child(tmp_path, body, timeout=60):
    """Run body in a fresh interpreter, so a crash or a hang fails the test instead of pytest."""
    script = tmp_path / "child.py"
    script.write_text("import sys\nsys.path[:0] = %r\n" % sys.path + body)
    child = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


def table(frame):
    return {n: (str(frame.column_by_name(n).dtype()), frame.column_by_name(n).to_python_list())
            for n in frame.column_names()}


def read_outcome(path, c, how):
    """What read or a chunked read of the whole file gives: the table, or the error text."""
    try:
        if how == "whole":
            return table(vm.CsvReader(c).read(path)[0])
        # Chunks of one row: a chunk's rows are then read alike, the fast split included.
        reader = vm.CsvChunkReader(c)
        reader.open(path)
        parts = [table(chunk[0]) for chunk in iter(lambda: reader.next_chunk(1), None)]
        return {name: (parts[-1][name][0], [v for part in parts for v in part[name][1]]) for name in parts[0]}
    except RuntimeError as e:
        return str(e)


CHILD_PREAMBLE = textwrap.dedent("""
    import json
    import _velmor_cpp as vm

    def attempt(f):
        try:
            out = f()
            return "ok" if out is None else out
        except RuntimeError as e:
            return str(e)

    def rows(chunk):
        return None if chunk is None else chunk[0].num_rows()
""")


@pytest.mark.parametrize("header, settings, open_error, chunk_error", [
    (True, {"dtype": {"zzz": "int64"}}, "Column not found in dtype mapping: zzz", None),
    (True, {"usecols": ["zzz"]}, "Column not found: zzz", None),
    (True, {"usecols": ["a"], "dtype": {"b": "int64"}}, "dtype specified for non-selected column: b", None),
    (False, {"dtype": {"zzz": "int64"}}, None, "Column not found in dtype mapping: zzz"),
    (False, {"usecols": ["zzz"]}, None, "Column not found: zzz"),
])
def test_failed_set_up_leaves_the_chunk_reader_closed(tmp_path, header, settings, open_error, chunk_error):
    # The columns are set up at open with a header and at the first chunk without one; a failure in
    # either leaves nothing half-made to read, and a later open starts afresh.
    bad = write(tmp_path, "a,b\n1,2\n3,4\n" if header else "1,2\n3,4\n")
    good = write(tmp_path, "a\n7\n", name="good.csv")
    out = run_child(tmp_path, CHILD_PREAMBLE + textwrap.dedent(f"""
        c = vm.CsvConfig()
        c.has_header = {header!r}
        for key, value in {settings!r}.items():
            setattr(c, key, value)
        r = vm.CsvChunkReader(c)
        steps = [attempt(lambda: r.open({bad!r})), attempt(lambda: rows(r.next_chunk(1))),
                 attempt(lambda: rows(r.next_chunk(1)))]
        plain = vm.CsvChunkReader(vm.CsvConfig())
        plain.open({bad!r})
        plain.close()
        c.dtype = None
        c.usecols = None
        c.has_header = True
        again = vm.CsvChunkReader(c)
        again.open({bad!r})
        steps.append(attempt(lambda: rows(again.next_chunk(5))))
        print(json.dumps(steps))
    """))
    closed = "CsvChunkReader is not open"
    if open_error:
        assert out[:3] == [open_error, closed, closed]
    else:
        assert out[:3] == ["ok", chunk_error, closed]
    assert out[3] == (2 if header else 1)


def test_headerless_chunks_from_the_first_call(tmp_path):
    path = write(tmp_path, "1,x\n2,y\n3,z\n")
    out = run_child(tmp_path, CHILD_PREAMBLE + textwrap.dedent(f"""
        c = vm.CsvConfig()
        c.has_header = False
        r = vm.CsvChunkReader(c)
        r.open({path!r})
        seen = []
        while (chunk := r.next_chunk(2)) is not None:
            f = chunk[0]
            seen.append([f.column_names(), [f.column_by_index(i).to_python_list() for i in range(f.num_cols())]])
        print(json.dumps(seen))
    """))
    assert out == [[["col_0", "col_1"], [[1, 2], ["x", "y"]]], [["col_0", "col_1"], [[3], ["z"]]]]


@pytest.mark.parametrize("header, tail", [(True, 0), (False, 0), (True, 20000)])
def test_whole_file_read_of_a_fifo_opens_it_once(tmp_path, header, tail):
    # Column a turns from integers to text after many rows, which makes the reader convert the early rows
    # again; it must do so from what it kept, not by opening the pipe a second time (that would hang).
    # With a long tail every column is text long before the end, and the reader stops keeping bytes.
    fifo = tmp_path / "pipe.csv"
    rows = [f"{i},w{i}" for i in range(3000)] + ["x,y"] + [f"{i},v" for i in range(tail)]
    text = ("a,b\n" if header else "") + "\n".join(rows) + "\n"
    out = run_child(tmp_path, textwrap.dedent(f"""
        import json, os, threading
        import _velmor_cpp as vm
        os.mkfifo({str(fifo)!r})

        def feed():
            with open({str(fifo)!r}, "w") as w:
                w.write({text!r})

        threading.Thread(target=feed, daemon=True).start()
        c = vm.CsvConfig()
        c.has_header = {header!r}
        frame, bad = vm.CsvReader(c).read({str(fifo)!r})
        print(json.dumps([frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())]))
    """), timeout=30)
    assert out == [[r.split(",")[0] for r in rows], [r.split(",")[1] for r in rows]]


@pytest.mark.parametrize("errors, a_values", [
    ("strict", None),
    ("replace", ["x\ufffd"] * 5),
    ("ignore", ["x"] * 5),
])
def test_non_ascii_delimiter_splits_inside_a_character(tmp_path, errors, a_values):
    # Delimiter byte A9 also splits the second byte of the copyright sign (C2 A9): the field before it
    # ends in a lone C2, which is invalid UTF-8 although the record as a whole is valid; both readers treat
    # it as invalid. Enough rows that the records lie whole in the read buffer, where they are split fast.
    path = write(tmp_path, b"a\xa9b\n" + b"x\xc2\xa9\n" * 5)
    c = config(delimiter="\u00a9", encoding_errors=errors)
    for how in ("whole", "chunks"):
        got = read_outcome(path, c, how)
        if a_values is None:
            assert got == "Invalid UTF-8 sequence encountered", how
        else:
            assert got == {"a": ("DType.STRING", a_values), "b": ("DType.STRING", [None] * 5)}, how


def test_non_ascii_delimiter_with_valid_fields_is_not_rejected(tmp_path):
    # The records are not valid UTF-8 as a whole (a lone A9), their fields are.
    path = write(tmp_path, b"a\xa9b\n1\xa9\xc3\xbc\n2\xa9z\n")
    c = config(delimiter="\u00a9")
    for how in ("whole", "chunks"):
        assert read_outcome(path, c, how) == {"a": ("DType.INT64", [1, 2]), "b": ("DType.STRING", ["\u00fc", "z"])}


@pytest.mark.parametrize("errors, names", [
    ("strict", "Invalid UTF-8 sequence encountered"),
    ("replace", ["a\ufffd", "b"]),
    ("ignore", ["a", "b"]),
])
def test_chunked_reader_decodes_header_names_like_read(tmp_path, errors, names):
    path = write(tmp_path, b"a\xff,b\n1,2\n")
    c = config(encoding_errors=errors)
    try:
        want = vm.CsvReader(c).read(path)[0].column_names()
    except RuntimeError as e:
        want = str(e)
    reader = vm.CsvChunkReader(c)
    try:
        reader.open(path)
        got = reader.next_chunk(10)[0].column_names()
    except RuntimeError as e:
        got = str(e)
        with pytest.raises(RuntimeError, match="^CsvChunkReader is not open$"):
            reader.next_chunk(10)
    assert got == want == names


@pytest.mark.parametrize("settings, fails", [
    ({}, True),
    ({"usecols": ["a"]}, True),  # an unselected column is checked all the same
    ({"usecols": ["a"], "dtype": {"a": "int64"}}, False),  # every selected column forced: only those
    ({"usecols": ["a"], "encoding_errors": "replace"}, False),
])
def test_chunked_reader_checks_utf8_like_read(tmp_path, settings, fails):
    path = write(tmp_path, b"a,b\n1,ok\n2,\xff\n3,ok\n")
    c = config(**settings)
    for how in ("whole", "chunks"):
        got = read_outcome(path, c, how)
        if fails:
            assert got == "Invalid UTF-8 sequence encountered", how
        else:
            assert got["a"] == ("DType.INT64", [1, 2, 3]), how


def test_path_with_nul_byte_is_not_cut(tmp_path):
    # The message shows the path up to the NUL, as every C string does; the file must not be read.
    real = write(tmp_path, "a\n1\n", name="real.csv")
    path = real + "\0.txt"
    message = "^" + re.escape("Cannot open file: " + real)
    reader = vm.CsvReader()
    with pytest.raises(RuntimeError, match=message):
        reader.read(path)
    with pytest.raises(RuntimeError, match=message):
        reader.scan_schema(path)
    chunks = vm.CsvChunkReader()
    with pytest.raises(RuntimeError, match=message):
        chunks.open(path)


def test_wide_usecols_and_dtype(tmp_path):
    n = 3000
    names = [f"c{i}" for i in range(n)]
    path = write(tmp_path, ",".join(names) + "\n" + ",".join(str(i) for i in range(n)) + "\n")
    wanted = names[::-2]
    c = config(usecols=wanted, dtype={name: "float64" for name in wanted})
    frame, _ = vm.CsvReader(c).read(path)
    assert frame.column_names() == wanted
    assert frame.column_by_name("c2999").to_python_list() == [2999.0]
    reader = vm.CsvChunkReader(c)
    reader.open(path)
    assert reader.next_chunk(5)[0].column_names() == wanted
    c.dtype = {**c.dtype, "c0": "int64"}
    with pytest.raises(RuntimeError, match="^dtype specified for non-selected column: c0$"):
        vm.CsvReader(c).read(path)


def test_limits_stop_before_the_next_record(tmp_path):
    path = write(tmp_path, 'a\n1\n"open\n')
    unterminated = "^Unterminated quoted field starting at line 3$"
    frame, bad = vm.CsvReader(config(nrows=1)).read(path)
    assert frame.column_by_name("a").to_python_list() == [1] and bad == []
    reader = vm.CsvChunkReader(config(nrows=1))
    reader.open(path)
    assert reader.next_chunk(5)[0].column_by_name("a").to_python_list() == [1]
    assert reader.next_chunk(5) is None
    assert vm.CsvReader(config(sample_size=1)).scan_schema(path) == ({"a": "int64"}, [])
    with pytest.raises(RuntimeError, match=unterminated):
        vm.CsvReader(config(nrows=2)).read(path)
    with pytest.raises(RuntimeError, match=unterminated):
        vm.CsvReader().scan_schema(path)
    # A bad row within the limit still counts towards it and is still reported.
    path = write(tmp_path, 'a,b\n1,2\n3\n"open\n', name="bad.csv")
    frame, bad = vm.CsvReader(config(nrows=2)).read(path, "skip")
    assert frame.num_rows() == 1 and [(b.row, b.expected, b.actual) for b in bad] == [(3, 2, 1)]


def cut_off_file(size, ending, head=b"a,b\n"):
    """A last record `1,zzz...<ending>` after head, with no line end, the whole file `size` bytes long."""
    return head + b"1," + b"z" * (size - len(head) - 2 - len(ending)) + ending


# Sizes where the scan's last stretch is a whole number of 64-byte words, and one past.
@pytest.mark.parametrize("ending", [b"\xc3", b"\xe6", b"\xe6\x97", b"\xe0", b"\xe0\xa0", b"\xed", b"\xed\x9f"])
@pytest.mark.parametrize("size", [64, 65, 128, 640])
def test_a_character_cut_off_by_the_end_of_the_input_is_invalid(tmp_path, ending, size):
    path = write(tmp_path, cut_off_file(size, ending))
    zs = "z" * (size - 6 - len(ending))
    for errors, want in [("replace", zs + "\ufffd" * len(ending)), ("ignore", zs)]:
        cfg = config(encoding_errors=errors)
        frame, _ = vm.CsvReader(cfg).read(path, "error")
        assert frame.column_by_name("b").to_python_list() == [want], errors
        reader = vm.CsvChunkReader(cfg)
        reader.open(path)
        assert reader.next_chunk(10)[0].column_by_name("b").to_python_list() == [want], errors
    strict = config(encoding_errors="strict")
    calls = [lambda: vm.CsvReader(strict).read(path, "error"), lambda: vm.CsvReader(strict).scan_schema(path, "error")]
    reader = vm.CsvChunkReader(strict)
    calls.append(lambda: (reader.open(path), reader.next_chunk(10)))
    for call in calls:
        with pytest.raises(RuntimeError, match="^Invalid UTF-8 sequence encountered$"):
            call()


def test_a_character_cut_off_after_the_first_read_block(tmp_path):
    # The last record starts inside the first 256 KiB block and ends 640 bytes later, past it.
    data = cut_off_file(262_778, b"\xc3", head=b"a,b\n" + b"1,y\n" * 65_532 + b"1,yyy\n")
    assert len(data) == 262_778 and data.rindex(b"\n") == 262_137
    path = write(tmp_path, data)
    with pytest.raises(RuntimeError, match="^Invalid UTF-8 sequence encountered$"):
        vm.CsvReader(config()).read(path, "error")
    frame, _ = vm.CsvReader(config(encoding_errors="replace")).read(path, "error")
    assert frame.column_by_name("b").to_python_list()[-1] == "z" * 637 + "\ufffd"
