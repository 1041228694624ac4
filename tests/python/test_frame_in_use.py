"""A frame read by an operation that runs without the GIL cannot be changed
from another thread until the operation is done."""

import threading

import numpy as np
import pytest

IN_USE = "Frame is in use by another call and cannot be changed"
ROWS = 2_000_000
WORDS = ["Ab", "cD", None, "EFG"]


@pytest.fixture(scope="module")
def frame(vm):
    return vm.Frame.from_dict({"s": [WORDS[i % 4] for i in range(ROWS)], "i": list(range(ROWS))})


def joined(i):
    """combine_columns of s and i with '-': a null cell adds nothing, the separator stays."""
    s = WORDS[i % 4]
    return f"{'' if s is None else s}-{i}"


OPERATIONS = {
    "combine_columns": (
        lambda vm, f: vm.combine_columns(f, ["s", "i"], "-", "o"),
        "o",
        lambda: [joined(i) for i in range(ROWS)],
    ),
    "cast_types": (
        lambda vm, f: vm.cast_types(f, {"i": "string"})[0],
        "i",
        lambda: [str(i) for i in range(ROWS)],
    ),
}


@pytest.mark.parametrize("name", OPERATIONS)
def test_add_column_is_refused_while_an_operation_reads_the_frame(vm, frame, name):
    run, checked, want = OPERATIONS[name]
    f = frame.clone()
    extra = vm.Frame.from_dict({"extra": np.arange(ROWS)}).column_by_name("extra")
    before = f.column_names()
    refused = 0
    # The operation may end before this thread gets a turn: a few tries.
    for _ in range(5):
        out = []
        worker = threading.Thread(target=lambda: out.append(run(vm, f)))
        worker.start()
        while worker.is_alive():
            try:
                f.add_column(extra)
            except RuntimeError as e:
                assert str(e) == IN_USE
                refused += 1
            except ValueError as e:
                # Added while nothing read the frame: the name is taken from then on.
                assert "already exists" in str(e)
        worker.join()
        assert len(out) == 1
        if refused:
            break
    assert refused > 0
    # The operation saw the frame as it was when it began: with extra or without.
    names = out[0].column_names()
    assert names[: len(before)] == before
    assert set(names) - set(before) <= {"extra", "o"}
    assert out[0].column_by_name(checked).to_python_list() == want()
    # Once the operation is done the frame takes columns again.
    f.add_column(vm.Frame.from_dict({"after": np.arange(ROWS)}).column_by_name("after"))
    assert f.column_names()[-1] == "after"
    assert f.column_names()[: len(before)] == before
