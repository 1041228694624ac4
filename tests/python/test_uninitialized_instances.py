"""Instances made by Cls.__new__(Cls), whose constructor never ran, must raise instead of handing the
native code unconstructed memory. Each class is tried in a child interpreter so a crash fails the test
rather than killing pytest."""
import subprocess
import sys
import textwrap

import pytest

# Per class: expressions using `o` (an uninitialised instance), `path` (a small CSV file) and `vm`.
CALLS = {
    "DType": ["int(o)", "o.value", "o.name", "repr(o)", "hash(o)", "o == vm.INT64", "vm.Column('a', o)"],
    "Column": ["o.push_back(1)", "o.push_null()", "o.name()", "o.at(0)", "o.to_numpy_bool()",
               "o.to_python_list()", "vm.Frame().add_column(o)"],
    "Frame": ["o.add_column(vm.Column('a', vm.INT64))", "o.shape()", "o.describe()", "o.column_by_index(0)",
              "o.select_rows(0, 1)", "vm.drop_nulls(o)", "vm.CsvWriter().write(o, path + '.out')"],
    "BadRow": ["o.row", "o.expected", "o.actual"],
    "CsvConfig": ["o.delimiter", "o.usecols", "setattr(o, 'nrows', 3)", "vm.CsvReader(o)", "vm.CsvChunkReader(o)"],
    "CsvReader": ["o.read(path)", "o.scan_schema(path)"],
    "CsvChunkReader": ["o.open(path)", "o.next_chunk(1)", "o.close()"],
    "CsvWriteConfig": ["o.delimiter", "o.line_terminator", "setattr(o, 'escape_formulas', True)", "vm.CsvWriter(o)"],
    "CsvWriter": ["o.write(vm.Frame(), path + '.out')"],
}

CHILD = """
import sys
sys.path[:0] = {sys_path!r}
import _velmor_cpp as vm
path = {path!r}
cls = getattr(vm, {name!r})
class Sub(cls):
    pass
for o in (cls.__new__(cls), Sub.__new__(Sub)):
    for expr in {calls!r}:
        try:
            eval(expr)
            print(expr, "returned")
        except Exception as e:
            print(expr, type(e).__name__, "|", str(e).replace("\\n", " "))
"""


@pytest.mark.parametrize("name", sorted(CALLS))
def test_methods_of_uninitialized_instance_raise_type_error(tmp_path, name):
    path = tmp_path / "in.csv"
    path.write_text("a,b\n1,x\n")
    script = tmp_path / "child.py"
    script.write_text(CHILD.format(sys_path=sys.path, path=str(path), name=name, calls=CALLS[name]))
    child = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 2 * len(CALLS[name])
    for line, expr in zip(lines, CALLS[name] * 2):
        kind, _, message = line[len(expr) + 1:].partition(" | ")
        assert (kind, message.endswith("object is not initialized: its __init__ was never called")) == (
            "TypeError", True), line
    assert not (tmp_path / "in.csv.out").exists()


def test_constructor_run_later_makes_the_instance_usable(vm):
    column = vm.Column.__new__(vm.Column)
    with pytest.raises(TypeError, match=r"_velmor_cpp\.Column object is not initialized"):
        column.size()
    column.__init__("a", vm.INT64)
    column.push_back(7)
    assert (column.name(), column.to_python_list()) == ("a", [7])

    frame = vm.Frame.__new__(vm.Frame)
    with pytest.raises(TypeError):
        frame.add_column(column)
    frame.__init__()
    frame.add_column(column)
    assert frame.shape() == (1, 1)
