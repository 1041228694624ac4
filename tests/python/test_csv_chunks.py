import threading

import pytest

import _velmor_cpp as vm


def write(tmp_path, text, name="in.csv"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return str(path)


def chunks(reader, size, policy="error"):
    out = []
    while (chunk := reader.next_chunk(size, policy)) is not None:
        frame, bad = chunk
        cols = [frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())]
        out.append((frame.column_names(), [frame.dtypes()[n] for n in frame.column_names()], cols,
                    [(b.row, b.expected, b.actual) for b in bad]))
    return out


def open_reader(path, **settings):
    """A chunk reader opened on path, its config changed by settings."""
    if settings:
        config = vm.CsvConfig()
        for key, value in settings.items():
            setattr(config, key, value)
        reader = vm.CsvChunkReader(config)
    else:
        reader = vm.CsvChunkReader()
    reader.open(path)
    return reader


def test_state_machine_errors(tmp_path):
    path = write(tmp_path, "a\n1\n")
    reader = vm.CsvChunkReader()
    with pytest.raises(RuntimeError, match="^CsvChunkReader is not open$"):
        reader.next_chunk(5)
    with pytest.raises(RuntimeError, match="^Cannot open file: "):
        reader.open(str(tmp_path / "missing.csv"))
    with pytest.raises(RuntimeError, match="^CsvChunkReader is not open$"):
        reader.next_chunk(5)
    reader.open(path)
    with pytest.raises(RuntimeError, match="^chunksize must be greater than 0$"):
        reader.next_chunk(0)
    with pytest.raises(TypeError):
        reader.next_chunk(-1)
    assert reader.next_chunk(chunksize=5, on_bad_lines="error") is not None
    assert reader.next_chunk(5) is None
    assert reader.next_chunk(5) is None
    reader.close()
    with pytest.raises(RuntimeError, match="^CsvChunkReader is not open$"):
        reader.next_chunk(5)


def test_chunk_sizes_nrows_and_reopen(tmp_path):
    path = write(tmp_path, "a\n1\n2\n3\n4\n5\n")
    assert [c[2] for c in chunks(open_reader(path), 2)] == [[[1, 2]], [[3, 4]], [[5]]]
    limited = open_reader(path, nrows=3)
    assert [c[2] for c in chunks(limited, 2)] == [[[1, 2]], [[3]]]
    limited.open(path)  # reopening starts over
    assert [c[2] for c in chunks(limited, 10)] == [[[1, 2, 3]]]
    assert open_reader(path, nrows=0).next_chunk(5) is None
    assert open_reader(path).next_chunk(10**12)[0].num_rows() == 5


def test_type_locking_and_mismatch(tmp_path):
    reader = open_reader(write(tmp_path, "a\n1\n2\nx\n"))
    first = reader.next_chunk(2)
    assert first[0].dtypes() == {"a": "int64"}
    with pytest.raises(RuntimeError) as err:
        reader.next_chunk(2)
    assert str(err.value) == (
        "Type mismatch in chunk for column 'a': expected int64 but found incompatible value 'x'. Please ensure "
        "consistent column types throughout the file, or use read_csv() to load the entire file at once if "
        "memory permits.")
    assert reader.next_chunk(2) is None  # the failed chunk's rows are gone; the reader stays open

    # b has no value in the first chunk: shown as string of nulls, types lock later.
    reader.open(write(tmp_path, "a,b\n1,\n2,\n3,4.5\n4,x\n", "b.csv"))
    got = chunks(reader, 2)
    assert got[0][1:3] == (["int64", "string"], [[1, 2], [None, None]])
    assert got[1][1:3] == (["int64", "string"], [[3, 4], ["4.5", "x"]])

    # An ambiguous number after locking is a mismatch too.
    reader.open(write(tmp_path, "a\n1\n1.2.3\n", "c.csv"))
    reader.next_chunk(1)
    with pytest.raises(RuntimeError, match="incompatible value '1.2.3'"):
        reader.next_chunk(1)


def test_bad_rows_use_up_the_quota(tmp_path):
    path = write(tmp_path, "a,b\n1,2\n3\n4,5,6\n7\n8,9\n")
    reader = open_reader(path)
    got = chunks(reader, 2, "skip")
    assert [(c[2], c[3]) for c in got] == [
        ([[1], [2]], [(3, 2, 1)]),
        ([[], []], [(4, 2, 3), (5, 2, 1)]),
        ([[8], [9]], []),
    ]
    assert got[1][0] == ["a", "b"]
    reader.open(path)
    with pytest.raises(RuntimeError, match="^CSV row 3 has 1 fields; expected 2$"):
        chunks(reader, 10)
    got = chunks(open_reader(path, mode="lenient", nrows=4), 10, "warn")
    assert got[0][2] == [[1, 3, 7], [2, None, None]] and got[0][3] == [(4, 2, 3)]


def test_headerless_skip_rows_bom_and_usecols(tmp_path):
    reader = open_reader(write(tmp_path, "x,1\ny,2\nz,3,4\n"), has_header=False, skip_rows=1)
    with pytest.raises(RuntimeError, match="^CSV row 3 has 3 fields; expected 2$"):
        chunks(reader, 5)
    reader = open_reader(write(tmp_path, b"\xef\xbb\xbfq,1\n", "bom.csv"), has_header=False)
    assert chunks(reader, 5)[0][:3] == (["col_0", "col_1"], ["string", "int64"], [["\ufeffq"], [1]])
    reader = open_reader(write(tmp_path, b"\xef\xbb\xbfa,b,c\n1,x,y\n", "cols.csv"), usecols=["c", "a"],
                         dtype={"a": "float64"})
    assert chunks(reader, 5)[0][:3] == (["c", "a"], ["string", "float64"], [["y"], [1.0]])
    with pytest.raises(RuntimeError, match="^Duplicate column name: a$"):
        vm.CsvChunkReader().open(write(tmp_path, "a,b,a\n", "dup.csv"))


def test_same_bad_input_errors_as_whole_file_reader(tmp_path):
    cases = [
        (b"a\n1\x002\n", "CSV input contains NUL bytes and appears to be binary or corrupted"),
        (b'a\n"open\n', "Unterminated quoted field starting at line 2"),
        (b"a\n\xff\n", "Invalid UTF-8 sequence encountered"),
    ]
    for i, (data, message) in enumerate(cases):
        path = write(tmp_path, data, f"bad{i}.csv")
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            vm.CsvReader().read(path)
        reader = open_reader(path)
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            chunks(reader, 10)


def test_concurrent_use_is_refused_not_corrupting(tmp_path):
    rows = 200_000
    reader = open_reader(write(tmp_path, "a,b\n" + "".join(f"{i},v{i}\n" for i in range(rows))))
    seen, unexpected, refused = [], [], []
    lock = threading.Lock()

    def work():
        while True:
            try:
                chunk = reader.next_chunk(997)
            except RuntimeError as e:
                with lock:
                    (refused if str(e) == "CsvChunkReader is already in use by another thread" else unexpected).append(e)
                continue
            if chunk is None:
                return
            with lock:
                seen.extend(chunk[0].column_by_name("a").to_python_list())

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert unexpected == []
    assert sorted(seen) == list(range(rows))


MISMATCH = ("Type mismatch in chunk for column 'a': expected {} but found incompatible value '\\xff'. Please ensure "
            "consistent column types throughout the file, or use read_csv() to load the entire file at once if memory "
            "permits.")


# A message that quotes raw bytes which are not UTF-8 keeps its exception type, the bytes escaped.
@pytest.mark.parametrize("data, settings, locked", [
    (b"a\n1\n\xff\n", {"encoding_errors": "replace"}, "int64"),
    (b"a\n1\n\xff\n", {"encoding_errors": "ignore"}, "int64"),
    (b"a,b\nx,1\n\xff,2\n", {"encoding_errors": "ignore", "dtype": {"a": "string"}}, "string"),
])
def test_mismatch_message_with_undecodable_bytes(tmp_path, data, settings, locked):
    reader = open_reader(write(tmp_path, data), **settings)
    assert reader.next_chunk(1) is not None
    with pytest.raises(RuntimeError) as raised:
        reader.next_chunk(1)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == MISMATCH.format(locked)
