import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _velmor_cpp as vm


@pytest.fixture
def frame():
    return vm.Frame.from_dict(
        {
            "s": ["\tab \n", "HELLO-WORLD", None, "o'neil"],
            "i": [-5, 5, None, 15],
            "f": [1.0, 0.0, None, 2.5],
            "b": [True, False, None, True],
        }
    )


def col(frame, name):
    return frame.column_by_name(name).to_python_list()


def test_text_cleaning_by_keyword_and_defaults(frame):
    assert col(vm.strip_whitespace(frame=frame, subset=("s",)), "s") == ["ab", "HELLO-WORLD", None, "o'neil"]
    assert col(vm.strip_whitespace(frame), "s")[0] == "ab"
    assert col(vm.normalize_case(frame), "s")[1] == "hello-world"
    titled = vm.normalize_case(frame=frame, subset=["s", "i"], case_type="title")
    assert col(titled, "s") == ["\tAb \n", "Hello-World", None, "O'neil"]
    assert col(titled, "i") == col(frame, "i")
    # The input frame is never changed.
    assert col(frame, "s")[0] == "\tab \n"


def test_rename_columns(frame):
    out = vm.rename_columns(frame=frame, mapping={"s": "i", "i": "s", "nope": "x"})
    assert out.column_names() == ["i", "s", "f", "b"]
    assert col(out, "i") == col(frame, "s")
    assert vm.rename_columns(frame, {b"f": "g"}).column_names() == ["s", "i", "g", "b"]


@pytest.mark.parametrize(
    "call",
    [
        lambda f: vm.strip_whitespace(f, "s"),
        lambda f: vm.normalize_case(f, "s"),
        lambda f: vm.normalize_case(f, None, 1),
        lambda f: vm.rename_columns(f, [("s", "t")]),
        lambda f: vm.rename_columns(f, {"s": 1}),
        lambda f: vm.clip_numeric(f, lower="0"),
        lambda f: vm.clip_numeric(f, 0, 1, "i"),
        lambda f: vm.combine_columns(f, ["s"], "-"),
        lambda f: vm.combine_columns(f, "si", "-", "o"),
        lambda f: vm.combine_columns(f, columns=["s"], separator="-", output_column="o"),
        lambda f: vm.safe_divide_columns(f, "i", "f", "q", "0"),
        lambda f: vm.encode_one_hot_native(f, "s"),
        lambda f: vm.encode_one_hot_native(f, None),
        lambda f: vm.encode_ordinal_native(f, ["s"], {"s": {"a": 1.5}}),
        lambda f: vm.encode_ordinal_native(f, ["s"], {"s": {"a": 2**63}}),
        lambda f: vm.encode_ordinal_native(f, ["s"], {"s": ["a"]}),
        lambda f: vm.strip_whitespace(None),
    ],
)
def test_mistyped_arguments_raise_type_error(frame, call):
    with pytest.raises(TypeError):
        call(frame)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda f: vm.normalize_case(f, case_type="Lower"), ValueError, "case must be 'lower', 'upper', or 'title'"),
        (lambda f: vm.normalize_case(f, ["x"], "Lower"), IndexError, "Column not found: x"),
        (lambda f: vm.strip_whitespace(f, ["s", "x"]), IndexError, "Column not found: x"),
        (lambda f: vm.clip_numeric(f, lower=0.5), ValueError, "lower must be a finite integral value within int64 range."),
        (lambda f: vm.clip_numeric(f, upper=math.inf), ValueError, "upper must be a finite integral value within int64 range."),
        (lambda f: vm.safe_divide_columns(f, "s", "i", "q"), ValueError,
         "safe_divide_columns native path requires INT64 or FLOAT64 columns"),
        (lambda f: vm.safe_divide_columns(f, "i", "zz", "q"), IndexError, "Column not found: zz"),
        (lambda f: vm.combine_columns(f, ["s", "q"], "-", "o"), IndexError, "Column not found: q"),
        (lambda f: vm.encode_one_hot_native(f, ["i"]), ValueError,
         "encode_one_hot_native: column 'i' is not STRING dtype. One-Hot encoding only supports STRING columns."),
        (lambda f: vm.encode_ordinal_native(f, ["s"], {}), ValueError,
         "encode_ordinal_native: no ordinal mapping provided for column 's'."),
        (lambda f: vm.encode_ordinal_native(f, ["s"], {"s": {"o'neil": 1}}), ValueError,
         "encode_ordinal_native: value '\tab \n' in column 's' has no mapping entry."),
        (lambda f: vm.encode_one_hot_native(vm.rename_columns(f, {"i": "s_o'neil"}), ["s"]), ValueError,
         "encode_categorical: generated column name 's_o'neil' conflicts with an existing or generated column."),
    ],
)
def test_native_errors_translate(frame, call, exc, message):
    with pytest.raises(exc) as info:
        call(frame)
    assert str(info.value) == message


def test_clip_numeric(frame):
    out = vm.clip_numeric(frame, lower=0, upper=10)
    assert col(out, "i") == [0, 5, None, 10]
    assert out.column_by_name("i").dtype() == vm.INT64
    assert col(out, "f") == [1.0, 0.0, None, 2.5]
    assert col(vm.clip_numeric(frame, lower=None), "i") == col(frame, "i")
    assert col(vm.clip_numeric(frame, upper=1.5, subset=["f"]), "f") == [1.0, 0.0, None, 1.5]
    assert col(vm.clip_numeric(frame, lower=0.5, subset=["f", "s"]), "i") == col(frame, "i")


def test_safe_divide_columns(frame):
    out = vm.safe_divide_columns(frame, "i", "f", "q")
    assert out.column_names() == ["s", "i", "f", "b", "q"]
    assert col(out, "q") == [-5.0, 0.0, 0.0, 6.0]
    replaced = vm.safe_divide_columns(
        frame=frame, numerator="f", denominator="i", output_column="f", fill_value=math.nan
    )
    assert replaced.column_names() == frame.column_names()
    values = col(replaced, "f")
    assert values[0] == -0.2 and values[1] == 0.0 and math.isnan(values[2]) and values[3] == 2.5 / 15


def test_combine_columns(frame):
    out = vm.combine_columns(frame=frame, subset=["s", "i"], separator="-", output_column="ab")
    assert col(out, "ab") == ["\tab \n--5", "HELLO-WORLD-5", None, "o'neil-15"]
    mixed = vm.combine_columns(frame, ("f", "b"), b"|", "s")
    assert mixed.column_names() == ["s", "i", "f", "b", "s"]
    assert mixed.column_by_name("s").to_python_list() == ["1.0|True", "0.0|False", None, "2.5|True"]
    assert col(vm.combine_columns(frame, [], "-", "e"), "e") == [None] * 4


def test_encoders(frame):
    colors = vm.Frame.from_dict({"color": ["red", "blue", None, "red", "é", "B", ""]})
    out = vm.encode_one_hot_native(frame=colors, column_names=["color"])
    assert out.column_names() == ["color", "color_", "color_B", "color_blue", "color_red", "color_é"]
    assert col(out, "color_red") == [1, 0, 0, 1, 0, 0, 0]
    assert col(out, "color_é") == [0, 0, 0, 0, 1, 0, 0]

    sizes = vm.Frame.from_dict({"size": ["S", "L", None, "M"]})
    coded = vm.encode_ordinal_native(
        frame=sizes, column_names=["size"], ordinal_mappings={"size": {"S": 0, "M": 1, "L": 2, "XL": True}}
    )
    assert col(coded, "size_ordinal") == [0, 2, None, 1]
    assert vm.encode_ordinal_native(sizes, [], {}).column_names() == ["size"]


# A frame with rows but no columns: results built from a list of columns have 0
# rows, drop_duplicates returns a copy, combine_columns keeps one cell per row.
@pytest.mark.parametrize(
    "call, shape",
    [
        (lambda f: vm.drop_nulls(f), (0, 0)),
        (lambda f: vm.fill_nulls(f, 1), (0, 0)),
        (lambda f: vm.drop_duplicates(f, keep="none"), (3, 0)),
        (lambda f: vm.strip_whitespace(f), (0, 0)),
        (lambda f: vm.normalize_case(f, case_type="title"), (0, 0)),
        (lambda f: vm.rename_columns(f, {"a": "b"}), (0, 0)),
        (lambda f: vm.cast_types(f, {"a": "int64"})[0], (0, 0)),
        (lambda f: vm.clip_numeric(f, 0.5, 1.5), (0, 0)),
        (lambda f: vm.combine_columns(f, [], "-", "o"), (3, 1)),
        (lambda f: vm.encode_one_hot_native(f, []), (0, 0)),
        (lambda f: vm.encode_ordinal_native(f, [], {}), (0, 0)),
    ],
)
def test_frame_with_rows_but_no_columns(call, shape):
    empty = vm.Frame.from_dict({"a": [1, 2, 3]}).select_columns([])
    assert empty.shape() == (3, 0)
    out = call(empty)
    assert out.shape() == shape
    assert empty.shape() == (3, 0)


# Byte-level models of the text rules, for a property check over random columns.
_WS = b" \t\n\v\f\r"


def _model_strip(b):
    return b.strip(_WS)


def _model_title(b):
    out, start = bytearray(), True
    for c in b:
        if c in _WS or c in b"-./_":
            out.append(c)
            start = True
        elif start:
            if 97 <= c <= 122:
                out.append(c - 32)
                start = False
            else:
                out.append(c)
                start = c < 0x80 and not (65 <= c <= 90)
        else:
            out.append(c + 32 if 65 <= c <= 90 else c)
    return bytes(out)


_MODELS = {
    "strip": _model_strip,
    "lower": lambda b: bytes(c + 32 if 65 <= c <= 90 else c for c in b),
    "upper": lambda b: bytes(c - 32 if 97 <= c <= 122 else c for c in b),
    "title": _model_title,
}


@settings(max_examples=150, deadline=None)
@given(
    st.lists(st.one_of(st.none(), st.text(alphabet="aZ é1'-_./ \t\nXy", max_size=8)), max_size=40),
    st.sampled_from(sorted(_MODELS)),
)
def test_text_rules_match_byte_models(values, rule):
    frame = vm.Frame.from_dict({"s": values}, {"s": vm.DType.STRING})
    if rule == "strip":
        out = vm.strip_whitespace(frame)
    else:
        out = vm.normalize_case(frame, case_type=rule)
    want = [None if v is None else _MODELS[rule](v.encode()).decode() for v in values]
    assert out.column_by_name("s").to_python_list() == want
    assert frame.column_by_name("s").to_python_list() == values


# Short categories are matched as words until a long text or a seventeenth
# category turns up; the rest of the column then goes through the hash table.
# Either way the indicators must match a model built from the texts.
@pytest.mark.parametrize(
    "texts",
    [
        ["b", None, "a", "b", "c", "a longer category", "a", None, "c", "a longer category"],
        [f"k{i % 20}" for i in range(300)] + [None, "k3"],
        ["", "x", "", None] * 5 + ["exactly8", "seven77", "exactly8"],
    ],
)
def test_one_hot_indicators_match_the_texts(vm, texts):
    out = vm.encode_one_hot_native(vm.Frame.from_dict({"s": texts}), ["s"])
    categories = sorted({t for t in texts if t is not None})
    assert out.column_names() == ["s"] + [f"s_{c}" for c in categories]
    for c in categories:
        assert out.column_by_name(f"s_{c}").to_python_list() == [int(t == c) for t in texts]
