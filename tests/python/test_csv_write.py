import csv
import io
import math
import os
import random
import struct
import subprocess
import sys

import pytest

import _velmor_cpp as vm


def write_bytes(tmp_path, frame, config=None, name="out.csv"):
    path = tmp_path / name
    writer = vm.CsvWriter() if config is None else vm.CsvWriter(config)
    assert writer.write(frame, str(path)) is None
    return path.read_bytes()


def test_config_defaults():
    c = vm.CsvWriteConfig()
    assert (c.delimiter, c.write_header, c.line_terminator, c.escape_formulas) == (",", True, "\n", False)
    assert type(c.write_header) is bool and type(c.escape_formulas) is bool


@pytest.mark.parametrize(
    "value, read_back, stored",
    [("\t", "\t", b"\t"), (";", ";", b";"), ("é", "é", b"\xe9"), (b"|", "|", b"|"), (b"\xe9", "é", b"\xe9")],
)
def test_delimiter_accepts_one_byte(tmp_path, value, read_back, stored):
    c = vm.CsvWriteConfig()
    c.delimiter = value
    assert c.delimiter == read_back
    frame = vm.Frame.from_dict({"a": [1], "b": [2]})
    assert write_bytes(tmp_path, frame, c) == b"a" + stored + b"b\n1" + stored + b"2\n"


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (None, ValueError, "Cannot convert None to a character"),
        ("", ValueError, "Cannot convert empty string to a character"),
        ("€", ValueError, "Character code point not in range(0x100)"),
        ("ab", ValueError, "Expected a character, but multi-character string found"),
        (b"ab", ValueError, "Expected a character, but multi-character string found"),
        (44, TypeError, None),
    ],
)
def test_delimiter_rejects_other_values(value, exc, message):
    c = vm.CsvWriteConfig()
    c.delimiter = ";"
    with pytest.raises(exc) as info:
        c.delimiter = value
    if message is not None:
        assert str(info.value) == message
    assert c.delimiter == ";"


@pytest.mark.parametrize("field", ["write_header", "escape_formulas"])
@pytest.mark.parametrize("value, expected", [(0, False), (None, False), (2.5, True), (True, True)])
def test_boolean_fields_take_truth_values(field, value, expected):
    c = vm.CsvWriteConfig()
    setattr(c, field, value)
    assert getattr(c, field) is expected


@pytest.mark.parametrize("field", ["write_header", "escape_formulas"])
@pytest.mark.parametrize("value", ["yes", [1]])
def test_boolean_fields_reject_objects_without_truth_slot(field, value):
    c = vm.CsvWriteConfig()
    with pytest.raises(TypeError):
        setattr(c, field, value)
    assert getattr(c, field) is (field == "write_header")


def test_line_terminator_text_and_bytes(tmp_path):
    c = vm.CsvWriteConfig()
    c.line_terminator = b"\r\n"
    assert c.line_terminator == "\r\n"
    c.line_terminator = "¶"
    frame = vm.Frame.from_dict({"a": [1, None]})
    assert write_bytes(tmp_path, frame, c) == 'a¶1¶""¶'.encode()
    c.line_terminator = ""
    assert write_bytes(tmp_path, frame, c) == b'a1""'
    with pytest.raises(TypeError):
        c.line_terminator = 10
    assert c.line_terminator == ""
    c.line_terminator = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        c.line_terminator
    assert write_bytes(tmp_path, frame, c) == b'a\xff1\xff""\xff'


def test_writer_copies_its_config(tmp_path):
    c = vm.CsvWriteConfig()
    writer = vm.CsvWriter(config=c)
    c.delimiter = ";"
    c.write_header = False
    frame = vm.Frame.from_dict({"a": [1], "b": [2]})
    path = tmp_path / "out.csv"
    writer.write(frame, str(path))
    assert path.read_bytes() == b"a,b\n1,2\n"
    # The shared default config is never changed by a writer built from it.
    assert write_bytes(tmp_path, frame) == b"a,b\n1,2\n"


def test_write_arguments_are_positional_and_typed(tmp_path):
    frame = vm.Frame.from_dict({"a": [1]})
    writer = vm.CsvWriter()
    with pytest.raises(TypeError):
        writer.write(frame=frame, path=str(tmp_path / "x.csv"))
    with pytest.raises(TypeError):
        writer.write(frame, 5)
    with pytest.raises(TypeError):
        writer.write({"a": [1]}, str(tmp_path / "x.csv"))
    with pytest.raises(TypeError):
        vm.CsvWriter({"delimiter": ";"})
    assert not (tmp_path / "x.csv").exists()


def test_writes_mixed_frame_exactly(tmp_path):
    frame = vm.Frame.from_dict(
        {
            "=id": [1, None, -5],
            "text": ["=SUM(A1)", 'say "hi", ok', "héllo\nwörld"],
            "x": [0.1, float("-inf"), None],
            "flag": [True, None, False],
        }
    )
    c = vm.CsvWriteConfig()
    c.escape_formulas = True
    c.line_terminator = "\r\n"
    expected = (
        "'=id,text,x,flag\r\n"
        "1,'=SUM(A1),0.10000000000000001,true\r\n"
        ',"say ""hi"", ok",-inf,\r\n'
        '-5,"héllo\nwörld",,false\r\n'
    ).encode()
    assert write_bytes(tmp_path, frame, c) == expected


def test_write_truncates_an_existing_file(tmp_path):
    path = tmp_path / "out.csv"
    path.write_bytes(b"x" * 1000)
    vm.CsvWriter().write(vm.Frame.from_dict({"a": [1]}), str(path))
    assert path.read_bytes() == b"a\n1\n"


def test_open_failures(tmp_path):
    frame = vm.Frame.from_dict({"a": [1]})
    missing = str(tmp_path / "missing" / "out.csv")
    for path in (missing, str(tmp_path)):
        with pytest.raises(RuntimeError) as info:
            vm.CsvWriter().write(frame, path)
        assert str(info.value) == f"Could not open file for writing: {path}"
    assert os.listdir(tmp_path) == []


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("rows", [1, 200_000])
def test_full_disk_is_reported(rows):
    frame = vm.Frame.from_dict({"a": list(range(rows)), "b": ["text, quoted"] * rows})
    with pytest.raises(RuntimeError) as info:
        vm.CsvWriter().write(frame, "/dev/full")
    assert str(info.value) == "Failed to write CSV file: /dev/full"


def test_path_with_nul_is_refused(tmp_path):
    target = tmp_path / "target.csv"
    target.write_bytes(b"old")
    with pytest.raises(RuntimeError) as info:
        vm.CsvWriter().write(vm.Frame.from_dict({"a": [1]}), str(target) + "\0.bak")
    # The message carries the path as passed, but Python's copy of it ends at the NUL.
    assert str(info.value) == f"Could not open file for writing: {target}"
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["target.csv"]


WRITE_UNDER_FILE_SIZE_LIMIT = """
import resource, signal, sys
sys.path[:0] = {sys_path!r}
import _velmor_cpp as vm
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
frame = vm.Frame.from_dict({{"a": list(range(20000))}})
try:
    vm.CsvWriter().write(frame, {path!r})
except RuntimeError as e:
    print(e)
"""


@pytest.mark.parametrize("old", [b"old,content\n", None])
def test_failed_write_leaves_the_target_as_it_was(tmp_path, old):
    # A file size limit makes the write itself fail, as a full disk would.
    target = tmp_path / "target.csv"
    if old is not None:
        target.write_bytes(old)
        target.chmod(0o640)
    child = subprocess.run(
        [sys.executable, "-c", WRITE_UNDER_FILE_SIZE_LIMIT.format(sys_path=sys.path, path=str(target))],
        capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout) == (0, f"Failed to write CSV file: {target}\n"), child.stderr
    if old is None:
        assert os.listdir(tmp_path) == []
    else:
        assert os.listdir(tmp_path) == ["target.csv"]
        assert target.read_bytes() == old
        assert target.stat().st_mode & 0o777 == 0o640


@pytest.mark.parametrize("umask, old_mode, expected", [(0o022, None, 0o644), (0o027, None, 0o640),
                                                       (0o022, 0o600, 0o600), (0o077, 0o755, 0o755)])
def test_permissions_of_new_and_replaced_files(tmp_path, umask, old_mode, expected):
    target = tmp_path / "out.csv"
    if old_mode is not None:
        target.write_bytes(b"old")
        target.chmod(old_mode)
    previous = os.umask(umask)
    try:
        vm.CsvWriter().write(vm.Frame.from_dict({"a": [1]}), str(target))
    finally:
        os.umask(previous)
    assert target.read_bytes() == b"a\n1\n"
    assert target.stat().st_mode & 0o7777 == expected
    assert os.listdir(tmp_path) == ["out.csv"]


def test_writing_through_symbolic_links_writes_their_target(tmp_path):
    frame = vm.Frame.from_dict({"a": [1]})
    (tmp_path / "data").mkdir()
    (tmp_path / "links").mkdir()
    real = tmp_path / "data" / "real.csv"
    real.write_bytes(b"old")
    real.chmod(0o604)
    # A relative link to a relative link, from another directory.
    (tmp_path / "data" / "hop").symlink_to("real.csv")
    link = tmp_path / "links" / "out.csv"
    link.symlink_to("../data/hop")
    vm.CsvWriter().write(frame, str(link))
    assert link.is_symlink() and os.readlink(link) == "../data/hop"
    assert (tmp_path / "data" / "hop").is_symlink()
    assert real.read_bytes() == b"a\n1\n" and real.stat().st_mode & 0o777 == 0o604
    assert sorted(os.listdir(tmp_path / "data")) == ["hop", "real.csv"]

    # A dangling link names the file to create.
    dangling = tmp_path / "links" / "new.csv"
    dangling.symlink_to("../data/created.csv")
    vm.CsvWriter().write(frame, str(dangling))
    assert dangling.is_symlink() and (tmp_path / "data" / "created.csv").read_bytes() == b"a\n1\n"

    # A loop of links cannot be opened.
    loop = tmp_path / "links" / "loop.csv"
    loop.symlink_to("loop.csv")
    with pytest.raises(RuntimeError, match="^Could not open file for writing: "):
        vm.CsvWriter().write(frame, str(loop))
    assert sorted(os.listdir(tmp_path / "links")) == ["loop.csv", "new.csv", "out.csv"]


def test_targets_that_are_not_regular_files_are_written_in_place(tmp_path):
    vm.CsvWriter().write(vm.Frame.from_dict({"a": [1]}), os.devnull)
    assert os.path.exists(os.devnull) and not os.path.isfile(os.devnull)


@pytest.mark.skipif(os.geteuid() == 0, reason="permission bits do not bind root")
def test_unwritable_target_or_directory_is_refused(tmp_path):
    frame = vm.Frame.from_dict({"a": [1]})
    locked = tmp_path / "locked.csv"
    locked.write_bytes(b"old")
    locked.chmod(0o444)
    shut = tmp_path / "shut"
    shut.mkdir()
    inside = shut / "t.csv"
    inside.write_bytes(b"old")
    shut.chmod(0o555)
    try:
        for target in (locked, inside):
            with pytest.raises(RuntimeError) as info:
                vm.CsvWriter().write(frame, str(target))
            assert str(info.value) == f"Could not open file for writing: {target}"
            assert target.read_bytes() == b"old"
        assert os.listdir(shut) == ["t.csv"]
    finally:
        shut.chmod(0o755)


def test_formula_escaping_covers_header_names(tmp_path):
    frame = vm.Frame.from_dict({'=HYPERLINK("x")': [1], "-a,b": ["=c"], "plain": ["@d"]})
    c = vm.CsvWriteConfig()
    c.escape_formulas = True
    assert write_bytes(tmp_path, frame, c) == b'"\'=HYPERLINK(""x"")","\'-a,b",plain\n1,\'=c,\'@d\n'
    c.escape_formulas = False
    assert write_bytes(tmp_path, frame, c) == b'"=HYPERLINK(""x"")","-a,b",plain\n1,=c,@d\n'


def random_float(rng):
    kind = rng.randrange(4)
    if kind == 0:  # any bit pattern but NaN (printf would keep a NaN's sign)
        v = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        return 0.5 if math.isnan(v) else v
    if kind == 1:  # few decimals, where the shortest and the 17-digit forms differ
        return rng.randrange(10**8) / 10 ** rng.randrange(12) * rng.choice((1, -1))
    if kind == 2:
        return rng.uniform(-1, 1) * 10 ** rng.randrange(-30, 30)
    return rng.choice((0.0, -0.0, float("inf"), float("-inf"), 2.0**53, -(2.0**53) + 1, 5e-324, 1e16, 1e17))


@pytest.mark.parametrize("delimiter, terminator", [(",", "\n"), (";", "\r\n")])
def test_random_frames_match_csv_module_and_printf(tmp_path, delimiter, terminator):
    # Python's csv module quotes the same fields (delimiter, quote, CR, LF, and
    # an empty field alone on its line); numbers are printf's "%.17g" and ints.
    pieces = ["a", "b c", ",", ";", '"', "\n", "\r", "é", "東", " ", "x'", "=1", "-"]
    rng = random.Random(delimiter)
    for n_cols in (1, 5):
        for _ in range(4):
            n = rng.randrange(1, 200)
            kinds = [rng.choice("ifbs") for _ in range(n_cols)]
            make = {
                "i": lambda: rng.choice((rng.randrange(-10**6, 10**6), 2**63 - 1, -(2**63), 0)),
                "f": lambda: random_float(rng),
                "b": lambda: rng.random() < 0.5,
                "s": lambda: "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 6))),
            }
            cols = {f"c{k}": [None if rng.random() < 0.1 else make[kind]() for _ in range(n)]
                    for k, kind in enumerate(kinds)}
            hints = {f"c{k}": {"i": vm.DType.INT64, "f": vm.DType.FLOAT64, "b": vm.DType.BOOL,
                               "s": vm.DType.STRING}[kind] for k, kind in enumerate(kinds)}
            frame = vm.Frame.from_dict(cols, hints)

            def field(v):
                if v is None:
                    return ""
                if isinstance(v, bool):
                    return "true" if v else "false"
                if isinstance(v, float):
                    return "%.17g" % v
                return str(v)

            out = io.StringIO()
            w = csv.writer(out, delimiter=delimiter, lineterminator=terminator, quoting=csv.QUOTE_MINIMAL)
            w.writerow(cols)
            for r in range(n):
                w.writerow([field(values[r]) for values in cols.values()])
            c = vm.CsvWriteConfig()
            c.delimiter = delimiter
            c.line_terminator = terminator
            assert write_bytes(tmp_path, frame, c) == out.getvalue().encode(), (kinds, n)
