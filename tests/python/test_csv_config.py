import pytest

import _velmor_cpp as vm


def test_defaults():
    c = vm.CsvConfig()
    assert c.delimiter == ","
    assert c.has_header is True
    assert c.dtype is None
    assert c.usecols is None
    assert c.nrows is None
    assert c.skip_rows is None
    assert c.encoding == "utf-8"
    assert c.trim_headers is True
    assert c.decimal_separator == "."
    assert c.thousands_separator is None
    assert c.sample_size is None
    assert c.mode == "strict"
    assert c.encoding_errors == "strict"
    assert c.null_values is None


@pytest.mark.parametrize("field", ["delimiter", "decimal_separator", "thousands_separator"])
@pytest.mark.parametrize(
    "value, error, message",
    [
        ("", ValueError, "Cannot convert empty string to a character"),
        ("\u20ac", ValueError, "Character code point not in range(0x100)"),
        ("ab", ValueError, "Expected a character, but multi-character string found"),
        (b"ab", ValueError, "Expected a character, but multi-character string found"),
        (44, TypeError, None),
        ([","], TypeError, None),
    ],
)
def test_one_byte_fields_reject(field, value, error, message):
    c = vm.CsvConfig()
    before = getattr(c, field)
    with pytest.raises(error) as info:
        setattr(c, field, value)
    if message is not None:
        assert str(info.value) == message
    assert getattr(c, field) == before


@pytest.mark.parametrize("field", ["delimiter", "decimal_separator", "thousands_separator"])
@pytest.mark.parametrize("value, back", [("\t", "\t"), ("é", "é"), (b";", ";"), ("\xff", "\xff")])
def test_one_byte_fields_accept(field, value, back):
    c = vm.CsvConfig()
    setattr(c, field, value)
    assert getattr(c, field) == back


def test_none_for_one_byte_fields():
    c = vm.CsvConfig()
    with pytest.raises(ValueError, match="^Cannot convert None to a character$"):
        c.delimiter = None
    c.thousands_separator = ","
    c.thousands_separator = None
    assert c.thousands_separator is None


def test_latin1_delimiter_is_stored_as_one_byte(tmp_path):
    path = tmp_path / "e9.csv"
    path.write_bytes(b"a\xe9b\n1\xe92\n")
    c = vm.CsvConfig()
    c.delimiter = "é"
    frame, _ = vm.CsvReader(c).read(str(path))
    assert frame.column_names() == ["a", "b"]
    assert frame.column_by_name("b").to_python_list() == [2]


@pytest.mark.parametrize("value, back", [(0, False), (None, False), (2.5, True), (1, True), (False, False)])
def test_boolean_fields_take_truth_values(value, back):
    c = vm.CsvConfig()
    c.has_header = value
    c.trim_headers = value
    assert c.has_header is back
    assert c.trim_headers is back


def test_boolean_field_rejects_text():
    c = vm.CsvConfig()
    with pytest.raises(TypeError):
        c.has_header = "yes"
    assert c.has_header is True


@pytest.mark.parametrize("field", ["nrows", "skip_rows", "sample_size"])
def test_counts(field):
    c = vm.CsvConfig()
    setattr(c, field, 0)
    assert getattr(c, field) == 0
    setattr(c, field, 2**64 - 1)
    assert getattr(c, field) == 2**64 - 1
    for bad in (-1, 2**64, 1.5, "3"):
        with pytest.raises(TypeError):
            setattr(c, field, bad)
    assert getattr(c, field) == 2**64 - 1
    setattr(c, field, None)
    assert getattr(c, field) is None


@pytest.mark.parametrize("field", ["usecols", "null_values"])
def test_text_lists_are_copies(field):
    c = vm.CsvConfig()
    setattr(c, field, ("a", "b"))
    got = getattr(c, field)
    assert got == ["a", "b"]
    got.append("c")
    assert getattr(c, field) == ["a", "b"]
    setattr(c, field, [])
    assert getattr(c, field) == []
    with pytest.raises(TypeError):
        setattr(c, field, "ab")
    with pytest.raises(TypeError):
        setattr(c, field, [1])
    setattr(c, field, None)
    assert getattr(c, field) is None


def test_dtype_map():
    c = vm.CsvConfig()
    c.dtype = {"a": "int64"}
    assert c.dtype == {"a": "int64"}
    c.dtype["b"] = "bool"
    assert c.dtype == {"a": "int64"}
    with pytest.raises(TypeError):
        c.dtype = {"a": 1}
    with pytest.raises(TypeError):
        c.dtype = ["a"]
    c.dtype = None
    assert c.dtype is None


def test_text_fields():
    c = vm.CsvConfig()
    c.mode = "lenient"
    c.encoding_errors = b"replace"
    c.encoding = "latin-1"
    assert (c.mode, c.encoding_errors, c.encoding) == ("lenient", "replace", "latin-1")
    with pytest.raises(TypeError):
        c.mode = 1
    with pytest.raises(TypeError):
        c.mode = None


def test_bad_row_has_no_constructor():
    with pytest.raises(TypeError):
        vm.BadRow()


def test_registration_order():
    names = [n for n in vars(vm) if n in ("BadRow", "CsvConfig", "CsvReader")]
    assert names == ["BadRow", "CsvConfig", "CsvReader"]
