"""Inputs that once crashed the CSV reader, each run in a child interpreter so a crash cannot take pytest down."""
import subprocess
import sys
import textwrap

import pytest


def run_child(tmp_path, body):
    """Run body in a fresh interpreter (with this one's import path); return its result."""
    script = tmp_path / "child.py"
    script.write_text("import sys\nsys.path[:0] = %r\n" % sys.path + textwrap.dedent(body))
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)


def output_of_lenient_read(tmp_path, data, body):
    """Write data to a file, run body in a child where `path` names it and `c` is a lenient config with
    "NA" as null; the child must exit cleanly. Returns what it printed."""
    path = tmp_path / "short.csv"
    path.write_bytes(data)
    preamble = f"""
        import _velmor_cpp as vm
        path = {str(path)!r}
        c = vm.CsvConfig()
        c.null_values = ["NA"]
        c.mode = "lenient"
    """
    child = run_child(tmp_path, textwrap.dedent(preamble) + textwrap.dedent(body))
    assert child.returncode == 0, child.stderr
    return child.stdout.strip()


@pytest.mark.parametrize("call", ["read", "scan_schema"])
def test_padded_field_with_null_values_is_text(tmp_path, call):
    out = output_of_lenient_read(tmp_path, b"a,b\n1\n", f"""
        reader = vm.CsvReader(c)
        if {call!r} == "read":
            frame, bad = reader.read(path)
            print(sorted(frame.dtypes().items()), frame.column_by_name("b").to_python_list(), len(bad))
        else:
            print(reader.scan_schema(path))
    """)
    expected = {
        "read": "[('a', 'int64'), ('b', 'string')] [''] 0",
        "scan_schema": "({'a': 'int64', 'b': 'string'}, [])",
    }[call]
    assert out == expected


def test_padded_field_in_forced_int_column_fails_cleanly(tmp_path):
    out = output_of_lenient_read(tmp_path, b"a,b\n1,2\n3\n", """
        c.dtype = {"b": "int64"}
        try:
            vm.CsvReader(c).read(path)
        except RuntimeError as e:
            print(e)
    """)
    assert out == "CsvReadError: Invalid token '' for forced int64 column"
