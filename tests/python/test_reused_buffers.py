"""Operations whose results land in memory an earlier result used.

Column buffers of 1 MiB and more are kept once freed and handed to the next
result of about their size, with whatever bytes they held. Each case runs right
after other work has left foreign values in such buffers, and must still match
a model computed here in Python, null placeholders included.
"""

import random

import pytest

import _velmor_cpp as vm

ROWS = 200_000  # 1.6 MB of int64 values per column: past the reuse threshold


def sample(seed):
    rng = random.Random(seed)

    def maybe(value):
        return None if rng.random() < 0.1 else value

    return {
        "i": [maybe(rng.randrange(-1000, 1000)) for _ in range(ROWS)],
        "x": [maybe(rng.uniform(-50.0, 50.0)) for _ in range(ROWS)],
        "t": [maybe(" " * rng.randrange(3) + rng.choice(["ab", "cde", "\u00e9t\u00e9", "x" * 30]) + " ")
              for _ in range(ROWS)],
        "b": [maybe(rng.random() < 0.5) for _ in range(ROWS)],
    }


DATA = sample(5)


def leave_garbage():
    """Results of every size the cases make, full of values no case produces, then freed."""
    junk = vm.Frame.from_dict({
        "i": [-1] * ROWS,
        "x": [float("nan")] * ROWS,
        "t": ["\xff" * 40] * ROWS,
        "b": [True] * ROWS,
    })
    for result in (vm.drop_nulls(junk), vm.fill_nulls(junk, 3, ["i"]), vm.clip_numeric(junk, 0, 1),
                   vm.cast_types(junk, {"i": "string", "x": "string"})[0], junk.select_rows(7, ROWS - 9)):
        del result


def cells(frame):
    return {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()}


def clamp(v, lo, hi):
    return None if v is None else min(hi, max(lo, v))


def model_drop_nulls(d):
    keep = [r for r in range(ROWS) if all(d[c][r] is not None for c in d)]
    return {c: [d[c][r] for r in keep] for c in d}


CASES = [
    ("drop_nulls", lambda f: vm.drop_nulls(f), model_drop_nulls),
    ("fill_nulls", lambda f: vm.fill_nulls(f, 7, ["i"]),
     lambda d: {**d, "i": [7 if v is None else v for v in d["i"]]}),
    ("clip_numeric", lambda f: vm.clip_numeric(f, -10, 10, ["i", "x"]),
     lambda d: {**d, "i": [clamp(v, -10, 10) for v in d["i"]], "x": [clamp(v, -10.0, 10.0) for v in d["x"]]}),
    ("cast to float64", lambda f: vm.cast_types(f, {"i": "float64"})[0],
     lambda d: {**d, "i": [None if v is None else float(v) for v in d["i"]]}),
    ("cast to string", lambda f: vm.cast_types(f, {"i": "string"})[0],
     lambda d: {**d, "i": [None if v is None else str(v) for v in d["i"]]}),
    ("strip_whitespace", lambda f: vm.strip_whitespace(f, ["t"]),
     lambda d: {**d, "t": [None if v is None else v.strip(" ") for v in d["t"]]}),
    ("safe_divide_columns", lambda f: vm.safe_divide_columns(f, "x", "i", "q", -1.0),
     lambda d: {**d, "q": [-1.0 if x is None or i is None or i == 0 else x / i for x, i in zip(d["x"], d["i"])]}),
    ("select_rows", lambda f: f.select_rows(1234, ROWS - 5000),
     lambda d: {c: v[1234:ROWS - 3766] for c, v in d.items()}),
    # Indicators are written only where they are 1: every other row must read 0.
    ("encode_one_hot_native", lambda f: vm.encode_one_hot_native(f, ["t"]),
     lambda d: {**d, **{"t_" + k: [int(v == k) for v in d["t"]] for k in sorted({v for v in d["t"] if v is not None})}}),
]


@pytest.mark.parametrize("name,op,model", CASES, ids=[c[0] for c in CASES])
def test_results_in_reused_buffers_match_the_model(name, op, model):
    frame = vm.Frame.from_dict(DATA)
    expected = model(DATA)
    for _ in range(2):  # the second run reuses the first run's buffers as well
        leave_garbage()
        result = op(frame)
        assert cells(result) == expected
        # Null rows hold the zero placeholder in the value arrays.
        for c in range(result.num_cols()):
            column = result.column_by_index(c)
            nulls = column.get_null_mask()
            if column.dtype() == vm.INT64:
                assert not column.to_numpy_int()[nulls].any()
            elif column.dtype() == vm.FLOAT64:
                assert not column.to_numpy_float()[nulls].any()
        del result
