"""Every binding that takes a row count, a position or another integer, at the
edges of the integer types. Each value runs in a child process, so a crash
shows up as a signal naming the statement that died instead of ending the
test run; whatever a statement does must be a result or a Python exception."""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

VALUES = [0, 1, 2**32, 2**63 - 1, 2**63, 2**64 - 63, 2**64 - 1, -1]
# AddressSanitizer's operator new cannot fail softly: a request past memory
# aborts the process instead of raising bad_alloc.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
UINT64_MAX = 2**64 - 1
INT64_RANGE = range(-(2**63), 2**63)
CLEAN = {"MemoryError", "ValueError", "OverflowError", "TypeError", "IndexError", "RuntimeError"}

CSV_ROWS = 5

CHILD = r"""
import json, sys
import _velmor_cpp as vm

job = json.loads(sys.argv[1])
n, csv, out = job["n"], job["csv"], job["out"]

def summary(r):
    if isinstance(r, vm.Frame):
        return ["frame", list(r.shape())]
    if isinstance(r, tuple) and r and isinstance(r[0], vm.Frame):
        return ["frame", list(r[0].shape()), len(r[1])]
    if isinstance(r, vm.DType):
        return int(r)
    return r

small = vm.Frame.from_dict({"i": [1, None, 3], "s": ["a", "b", None]})

def config_with(field, value):
    c = vm.CsvConfig()
    setattr(c, field, value)
    return c

def first_chunk(size, config=vm.CsvConfig()):
    r = vm.CsvChunkReader(config)
    r.open(csv)
    return r.next_chunk(size)

def written(frame):
    vm.CsvWriter().write(frame, out)
    with open(out, "rb") as f:
        return f.read().decode()

def pushed(dtype, value):
    c = vm.Column("c", dtype)
    c.push_back(value)
    return c.to_python_list()

def typed_column_ops(code):
    # An enumeration value outside the members makes a column of no storage.
    f = vm.Frame()
    f.add_column(vm.Column("c", vm.DType(code)))
    for op in (lambda: f.describe(), lambda: vm.drop_nulls(f), lambda: vm.cast_types(f, {"c": "int64"}),
               lambda: f.select_rows(0, 1), lambda: written(f)):
        try:
            op()
        except (ValueError, RuntimeError, IndexError):
            pass
    return f.dtypes()

for label, code in job["cases"]:
    print(json.dumps(["start", label]), flush=True)
    try:
        outcome = ["ok", summary(eval(code))]
    except Exception as e:
        outcome = [type(e).__name__, str(e)]
    print(json.dumps(["done", label, *outcome]), flush=True)
"""

ANY = object()  # a result or a clean exception, nothing more known


class Raises(str):
    """The name of the exception a statement must raise."""


def frame(rows, cols):
    return ["frame", [rows, cols]]


def rows_from(start, count, rows, cols):
    """select_rows by its contract, for non-negative arguments."""
    if start < 0 or count < 0:
        return Raises("TypeError")
    if start > rows:
        return Raises("IndexError")
    return frame(min(count, rows - start), cols)


def skipped(k):
    """The read after skip_rows=k: the records skipped come before the header."""
    left = max(0, CSV_ROWS + 1 - k)
    return frame(left - 1, 2) + [0] if left else frame(0, 0) + [0]


def in_int64(v, result):
    return result if v in INT64_RANGE else Raises("RuntimeError")


def cases_for(n):
    """(label, expression, expected): expected is a result, Raises(name) or ANY."""
    neg = n < 0
    cases = [
        ("Frame(n).shape()", "vm.Frame(n).shape()", Raises("TypeError") if neg else [n, 0]),
        ("from_dict row_count", "vm.Frame.from_dict({}, row_count=n).shape()", Raises("RuntimeError") if neg else [n, 0]),
        ("from_dict row_count with a column", "vm.Frame.from_dict({'a': [1]}, row_count=n)",
         Raises("RuntimeError") if neg else (frame(1, 1) if n == 1 else Raises("ValueError"))),
        ("small.select_rows(n, 1)", "small.select_rows(n, 1)", rows_from(n, 1, 3, 2)),
        ("small.column_by_index(n)", "small.column_by_index(n).name()",
         Raises("TypeError") if neg else ("i" if n == 0 else "s" if n == 1 else Raises("IndexError"))),
        ("Column.at(n)", "small.column_by_name('i').at(n)",
         Raises("TypeError") if neg else (1 if n == 0 else None if n == 1 else Raises("IndexError"))),
        ("Column.is_null(n)", "small.column_by_name('i').is_null(n)",
         Raises("TypeError") if neg else (n == 1 if n < 3 else Raises("IndexError"))),
        ("next_chunk(n)", "first_chunk(n)",
         Raises("TypeError") if neg else Raises("RuntimeError") if n == 0 else frame(min(n, CSV_ROWS), 2) + [0]),
        ("CsvConfig.nrows", "vm.CsvReader(config_with('nrows', n)).read(csv)",
         Raises("TypeError") if neg else frame(min(n, CSV_ROWS), 2) + [0]),
        ("CsvConfig.skip_rows", "vm.CsvReader(config_with('skip_rows', n)).read(csv)",
         Raises("TypeError") if neg else skipped(n)),
        ("CsvConfig.sample_size", "vm.CsvReader(config_with('sample_size', n)).scan_schema(csv)[0]",
         Raises("TypeError") if neg else ANY),
        ("CsvConfig.nrows chunked", "first_chunk(2, config_with('nrows', n))",
         Raises("TypeError") if neg else None if n == 0 else frame(min(n, 2), 2) + [0]),
        ("push_back int64", "pushed(vm.INT64, n)", in_int64(n, [n])),
        ("push_back float64", "pushed(vm.FLOAT64, n)", in_int64(n, [float(n)])),
        ("from_dict cell", "vm.Frame.from_dict({'a': [n]}).column_by_name('a').to_python_list()", in_int64(n, [n])),
        ("from_dict float cell", "vm.Frame.from_dict({'a': [0.5, n]}).column_by_name('a').to_python_list()",
         [0.5, float(n)]),
        ("fill_nulls int", "vm.fill_nulls(small, n, ['i']).column_by_name('i').to_python_list()",
         in_int64(n, [1, n, 3])),
        ("encode_ordinal code", "vm.encode_ordinal_native(small, ['s'], {'s': {'a': n, 'b': 0}})"
         ".column_by_name('s_ordinal').to_python_list()", [n, 0, None] if n in INT64_RANGE else Raises("TypeError")),
        ("clip_numeric bounds", "vm.clip_numeric(small, n, n, ['i'])", ANY),
        ("safe_divide fill", "vm.safe_divide_columns(small, 'i', 'i', 'q', n).column_by_name('q').to_python_list()",
         [1.0, float(n), 1.0]),
        ("DType(n)", "vm.DType(n)", n if n in (0, 1, -1) else Raises("TypeError")),
        ("column of DType(n)", "typed_column_ops(n)",
         {"c": "string"} if n == 0 else {"c": "int64"} if n == 1 else {"c": "unknown"} if neg else Raises("TypeError")),
    ]
    for count in VALUES:
        cases.append((f"small.select_rows(0, {count})", f"small.select_rows(0, {count})", rows_from(0, count, 3, 2)))
    if neg:
        return cases

    # A frame of n rows and no columns: every operation has nothing to do, so
    # each gives its result at once whatever n is (no memory in proportion to it).
    empty = {"Frame(n)": "vm.Frame(n)", "from_dict": "vm.Frame.from_dict({}, row_count=n)"}
    for name, make in empty.items():
        at_once = [
            ("drop_nulls", "vm.drop_nulls({f})", frame(0, 0)),
            ("fill_nulls", "vm.fill_nulls({f}, 1)", frame(0, 0)),
            ("drop_duplicates first", "vm.drop_duplicates({f})", frame(n, 0)),
            ("drop_duplicates last", "vm.drop_duplicates({f}, None, 'last')", frame(n, 0)),
            ("drop_duplicates none", "vm.drop_duplicates({f}, None, 'none')", frame(n, 0)),
            ("strip_whitespace", "vm.strip_whitespace({f})", frame(0, 0)),
            ("normalize_case", "vm.normalize_case({f}, None, 'title')", frame(0, 0)),
            ("rename_columns", "vm.rename_columns({f}, {{'a': 'b'}})", frame(0, 0)),
            ("cast_types", "vm.cast_types({f}, {{'a': 'int64'}}, 'report')", frame(0, 0) + [0]),
            ("clip_numeric", "vm.clip_numeric({f}, 0, 1)", frame(0, 0)),
            ("encode_one_hot_native", "vm.encode_one_hot_native({f}, [])", frame(0, 0)),
            ("encode_ordinal_native", "vm.encode_ordinal_native({f}, [], {{}})", frame(0, 0)),
            ("describe", "{f}.describe()", {}),
            ("write", "written({f})", ""),
            ("clone", "{f}.clone()", frame(n, 0)),
            ("select_rows(n, n)", "{f}.select_rows(n, n)", frame(0, 0)),
            ("select_rows(0, n)", "{f}.select_rows(0, n)", frame(n, 0)),
            ("select_rows(1, max)", f"{{f}}.select_rows(1, {UINT64_MAX})", rows_from(1, UINT64_MAX, n, 0)),
            ("add_column", "{f}.add_column(vm.Column('a', vm.INT64))", None if n == 0 else Raises("ValueError")),
            # Arguments are still checked, in the usual order.
            ("drop_nulls []", "vm.drop_nulls({f}, [])", Raises("ValueError")),
            ("drop_nulls ['a']", "vm.drop_nulls({f}, ['a'])", Raises("IndexError")),
            ("drop_duplicates ['a']", "vm.drop_duplicates({f}, ['a'], 'bad')", Raises("IndexError")),
            ("drop_duplicates bad keep", "vm.drop_duplicates({f}, None, 'bad')", Raises("ValueError")),
            ("normalize_case bad case", "vm.normalize_case({f}, None, 'bad')", Raises("ValueError")),
            ("fill_nulls ['a']", "vm.fill_nulls({f}, 1, ['a'])", Raises("IndexError")),
            ("clip_numeric ['a']", "vm.clip_numeric({f}, 0, 1, ['a'])", Raises("IndexError")),
            ("safe_divide_columns", "vm.safe_divide_columns({f}, 'a', 'b', 'o')", Raises("IndexError")),
            ("combine_columns ['a']", "vm.combine_columns({f}, ['a'], '-', 'o')", Raises("IndexError")),
            ("encode_one_hot_native ['a']", "vm.encode_one_hot_native({f}, ['a'])", Raises("IndexError")),
            ("encode_ordinal_native ['a']", "vm.encode_ordinal_native({f}, ['a'], {{}})", Raises("IndexError")),
            ("cast_types bad errors", "vm.cast_types({f}, {{}}, 'bad')", Raises("ValueError")),
        ]
        # Joining no columns makes a column of n nulls, which needs memory in
        # proportion to n: past what any machine has it must fail cleanly. At
        # 2**32 rows it is tens of GiB that a large machine could hand out.
        if n < 2:
            at_once.append(("combine_columns []", "vm.combine_columns({f}, [], '-', 'o')", frame(n, 1)))
        elif n >= 2**63 - 1 and not UNDER_ASAN:
            at_once.append(("combine_columns []", "vm.combine_columns({f}, [], '-', 'o')", Raises("MemoryError")))
        cases += [(f"{name}: {label}", code.format(f=make), want) for label, code, want in at_once]
    return cases


def run_child(n, tmp_path):
    directory = tmp_path / str(VALUES.index(n))
    directory.mkdir()
    csv = directory / "in.csv"
    csv.write_text("a,b\n" + "".join(f"{i},x{i}\n" for i in range(CSV_ROWS)))
    cases = cases_for(n)
    job = {"n": n, "csv": str(csv), "out": str(directory / "out.csv"), "cases": [c[:2] for c in cases]}
    proc = subprocess.run([sys.executable, "-c", CHILD, json.dumps(job)], capture_output=True, text=True,
                          timeout=600)
    return cases, proc


def test_integer_arguments_at_the_edges_never_crash(tmp_path):
    with ThreadPoolExecutor(max_workers=5) as pool:
        runs = list(pool.map(lambda n: run_child(n, tmp_path), VALUES))
    failures = []
    for n, (cases, proc) in zip(VALUES, runs):
        lines = [json.loads(line) for line in proc.stdout.splitlines()]
        started = [line[1] for line in lines if line[0] == "start"]
        outcomes = {line[1]: line[2:] for line in lines if line[0] == "done"}
        if proc.returncode != 0:
            last = started[-1] if started else "(before the first statement)"
            failures.append(f"n={n}: child ended with {proc.returncode} in {last!r}\n{proc.stderr[-2000:]}")
            continue
        for label, _, want in cases:
            kind, detail = outcomes[label]
            if kind != "ok" and kind not in CLEAN:
                failures.append(f"n={n} {label}: unexpected {kind}: {detail}")
            elif want is ANY:
                continue
            elif isinstance(want, Raises):
                if kind != want:
                    failures.append(f"n={n} {label}: want {want}, got {kind}: {detail}")
            elif kind != "ok" or detail != want:
                failures.append(f"n={n} {label}: want {want!r}, got {kind}: {detail!r}")
    assert not failures, "\n".join(failures)
