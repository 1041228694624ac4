import os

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
    assert write_bytes(tmp_path, frame, c) == "a¶1¶¶".encode()
    c.line_terminator = ""
    assert write_bytes(tmp_path, frame, c) == b"a1"
    with pytest.raises(TypeError):
        c.line_terminator = 10
    assert c.line_terminator == ""
    c.line_terminator = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        c.line_terminator
    assert write_bytes(tmp_path, frame, c) == b"a\xff1\xff\xff"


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
        "=id,text,x,flag\r\n"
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
