import operator
import pickle
import random
import sys

import numpy as np
import pytest

import _velmor_cpp as vm


def test_module_doc_and_registration_order():
    assert "velmor" in vm.__doc__
    names = [n for n in vars(vm) if not n.startswith("_")]
    assert names.index("DType") < names.index("Column") < names.index("Frame")


def test_module_refuses_subinterpreters():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        with pytest.raises(Exception, match="does not support loading in subinterpreters"):
            interp.exec("import _velmor_cpp")
    finally:
        interp.close()


def test_dtype_enum_behaviour():
    assert [(m.name, m.value) for m in vm.DType.__members__.values()] == [
        ("STRING", 0), ("INT64", 1), ("FLOAT64", 2), ("BOOL", 3), ("NULL_TYPE", 4)]
    assert vm.INT64 is vm.DType.INT64
    assert vm.DType.INT64 != 1 and not (vm.DType.INT64 == 1)
    assert int(vm.DType.INT64) == 1 and operator.index(vm.DType.FLOAT64) == 2
    assert repr(vm.DType.BOOL) == "<DType.BOOL: 3>"
    assert str(vm.DType.NULL_TYPE) == "DType.NULL_TYPE"
    assert vm.DType(7).name == "???"
    assert hash(vm.DType.STRING) == hash(0)
    assert pickle.loads(pickle.dumps(vm.DType.BOOL)) == vm.DType.BOOL
    c = vm.Column("a", vm.DType.INT64)
    assert c.dtype() == vm.DType.INT64 and c.dtype() is not vm.DType.INT64


def test_column_constructor_arguments():
    with pytest.raises(TypeError):
        vm.Column("a", 1)
    c = vm.Column(name="a", dtype=vm.DType.STRING)
    assert (c.name(), c.size()) == ("a", 0)
    with pytest.raises(TypeError):
        c.at(row=0)


@pytest.mark.parametrize(
    "dtype, values, expected",
    [
        (vm.DType.INT64, [True, "12", 2.9, -2.9, None], [1, 0, 2, -2, None]),
        (vm.DType.FLOAT64, [1, True, 2.5, None], [1.0, 1.0, 2.5, None]),
        (vm.DType.BOOL, [2, 0, 0.0, float("nan"), "x", None], [True, False, False, True, False, None]),
        (vm.DType.STRING, [1, 2.5, True, "é", b"ab", bytearray(b"cd"), None],
         ["1", "2.500000", "true", "é", "ab", "cd", None]),
    ],
)
def test_push_back_converts_by_column_type(dtype, values, expected):
    c = vm.Column("c", dtype)
    for v in values:
        c.push_back(v)
    assert c.to_python_list() == expected
    assert [c.at(i) for i in range(c.size())] == expected
    assert list(c.get_null_mask()) == [v is None for v in expected]


def test_push_back_conversion_failures_leave_column_unchanged():
    c = vm.Column("c", vm.DType.INT64)
    for bad in (2**63, -(2**63) - 1, [1], object()):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
            c.push_back(bad)
    assert c.size() == 0
    c.push_back(-(2**63))
    assert c.at(0) == -(2**63)


def test_numpy_scalars_count_as_python_values():
    c = vm.Column("c", vm.DType.STRING)
    c.push_back(np.int64(3))
    c.push_back(np.bool_(True))
    c.push_back(np.float32(0.5))
    assert c.to_python_list() == ["3", "true", "0.500000"]
    i = vm.Column("i", vm.DType.INT64)
    i.push_back(np.uint8(200))
    assert i.at(0) == 200
    with pytest.raises(RuntimeError):
        i.push_back(np.uint64(2**64 - 1))


def test_invalid_utf8_raises_on_the_way_out():
    c = vm.Column("c", vm.DType.STRING)
    c.push_back(b"ab")
    c.push_back(b"\xff")
    assert c.at(0) == "ab"
    with pytest.raises(UnicodeDecodeError):
        c.at(1)
    with pytest.raises(UnicodeDecodeError):
        c.to_python_list()
    bad_name = vm.Column(b"\xff", vm.DType.INT64)
    with pytest.raises(UnicodeDecodeError):
        bad_name.name()


# Texts come back as the strs Python itself would build from their UTF-8:
# equal (a str of another internal width never is), and
# malformed bytes still fail as Python's decoder fails.
TEXTS = ["", "a", "é", "ÿ", "\u0080", "\u0100", "abcdefgh", "abcdefghi", "  quick brown fox  ", "café au lait",
         "naïve résumé", "aé", "éa", "日本", "é日", "😀", "x" * 300 + "é", "\u00ff" * 9]


def test_texts_decode_as_python_decodes_them():
    c = vm.Column("t", vm.DType.STRING)
    for t in TEXTS:
        c.push_back(t.encode())
    out = c.to_python_list()
    assert out == TEXTS
    assert [s.isascii() for s in out] == [t.isascii() for t in TEXTS]
    assert [c.at(i) for i in range(len(TEXTS))] == TEXTS


@pytest.mark.parametrize("raw", [b"\xc3", b"a\xc3", b"ab\xc3(", b"\xc0\x80", b"\xc2\xc3", b"\xed\xa0\x80", b"\xe6\x97",
                                 b"abc\x80", b"abcdef\xbf", b"abcdefghijklmno\x80", b"abcdefghijklmnopq\xbf"])
def test_malformed_text_fails_as_python_decoding_fails(raw):
    with pytest.raises(UnicodeDecodeError):
        raw.decode()
    c = vm.Column("t", vm.DType.STRING)
    c.push_back(raw)
    with pytest.raises(UnicodeDecodeError):
        c.to_python_list()
    with pytest.raises(UnicodeDecodeError):
        c.at(0)


def test_random_bytes_decode_or_fail_as_python_decodes_them():
    # Bytes around the two-byte forms below U+0100, in runs long enough to
    # cross eight-byte blocks: each text must come back as bytes.decode()
    # gives it, or fail as it fails.
    rng = random.Random(5)
    alphabet = [b"a", b"\x7f", b"\xc2", b"\xc3", b"\x80", b"\xbf", b"\xc0", b"\xc4", b"\xe6", b"\xe2\x82\xac",
                b"\xc3\xa9", b"\xc2\xa0", b"abcdefgh"]
    c = vm.Column("t", vm.DType.STRING)
    raws = [b"".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 24))) for _ in range(4000)]
    for raw in raws:
        c.push_back(raw)
    for i, raw in enumerate(raws):
        try:
            expected = raw.decode()
        except UnicodeDecodeError:
            with pytest.raises(UnicodeDecodeError):
                c.at(i)
        else:
            assert c.at(i) == expected, raw


def test_null_type_column():
    c = vm.Column("n", vm.DType.NULL_TYPE)
    c.push_back(None)
    c.push_null()
    c.push_null()
    with pytest.raises(ValueError, match="^Cannot push non-null value into a NULL_TYPE column$"):
        c.push_back(0)
    assert c.size() == 3
    assert c.to_python_list() == [None, None, None]
    assert c.get_null_mask().tolist() == [True, True, True]
    with pytest.raises(RuntimeError, match="^Not an INT64 column$"):
        c.to_numpy_int()


@pytest.mark.parametrize("n", [0, 1, 63, 64, 65, 130])
def test_to_python_list_nulls_at_every_word_boundary(n):
    # Nulls around bit 63/64 of the mask words, plus a stretch with none.
    makers = {
        vm.DType.INT64: lambda k: k * 10**12 - 7,
        vm.DType.FLOAT64: lambda k: k / 4,
        vm.DType.BOOL: lambda k: k % 3 == 0,
        vm.DType.STRING: lambda k: "t\u00e9" * (k % 4),
    }
    for dtype, make in makers.items():
        values = [None if k in (0, 62, 63, 64, 127) or k % 17 == 5 else make(k) for k in range(n)]
        c = vm.Column("c", dtype)
        for v in values:
            c.push_back(v)
        got = c.to_python_list()
        assert got == values
        assert [type(v) for v in got] == [type(v) for v in values]


def test_numpy_conversions():
    f = vm.Column("f", vm.DType.FLOAT64)
    f.push_back(1.5)
    f.push_back(None)
    arr = f.to_numpy_float()
    assert arr.dtype == np.float64 and arr.tolist() == [1.5, 0.0]
    assert arr.flags.c_contiguous and arr.flags.writeable and arr.flags.owndata
    assert f.get_null_mask().tolist() == [False, True]
    with pytest.raises(RuntimeError, match="^Not a FLOAT64 column$"):
        vm.Column("i", vm.DType.INT64).to_numpy_float()
    with pytest.raises(RuntimeError, match="^Not a BOOL column$"):
        f.to_numpy_bool()

    i = vm.Column("i", vm.DType.INT64)
    assert i.to_numpy_int().dtype == np.int64 and i.to_numpy_int().size == 0
    i.push_back(5)
    a = i.to_numpy_int()
    a[0] = 99
    assert i.at(0) == 5

    b = vm.Column("b", vm.DType.BOOL)
    pattern = [bool((k * 7) % 3) for k in range(130)]
    for v in pattern:
        b.push_back(v)
    assert b.to_numpy_bool().tolist() == pattern


def test_indexing_errors():
    c = vm.Column("c", vm.DType.INT64)
    c.push_back(1)
    with pytest.raises(TypeError):
        c.at(-1)
    with pytest.raises(IndexError, match="^Column index out of range$"):
        c.at(1)
    with pytest.raises(IndexError, match="^Column index out of range$"):
        c.is_null(1)


def test_memory_usage_is_positive_and_grows(vm):
    c = vm.Column("c", vm.DType.FLOAT64)
    base = c.memory_usage()
    for k in range(100):
        c.push_back(float(k))
    assert c.memory_usage() >= base + 800
