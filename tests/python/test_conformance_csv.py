"""Known faults of the CSV reader, each run in a child interpreter when it can crash."""
import subprocess
import sys
import textwrap

import pytest


def run_child(tmp_path, body):
    """Run body in a fresh interpreter (with this one's import path); return its result."""
    script = tmp_path / "child.py"
    script.write_text("import sys\nsys.path[:0] = %r\n" % sys.path + textwrap.dedent(body))
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)


@pytest.mark.xfail(strict=True, reason="a field padded onto a short row in a non-strict mode is an empty view "
                                       "without storage; with null_values set (so the empty field is not null) "
                                       "the fast inference reads its first byte and the process crashes")
@pytest.mark.parametrize("call", ["read", "scan_schema"])
def test_padded_field_with_null_values_is_text(tmp_path, call):
    path = tmp_path / "short.csv"
    path.write_bytes(b"a,b\n1\n")
    child = run_child(tmp_path, f"""
        import _velmor_cpp as vm
        c = vm.CsvConfig()
        c.null_values = ["NA"]
        c.mode = "lenient"
        reader = vm.CsvReader(c)
        if {call!r} == "read":
            frame, bad = reader.read({str(path)!r})
            print(sorted(frame.dtypes().items()), frame.column_by_name("b").to_python_list(), len(bad))
        else:
            print(reader.scan_schema({str(path)!r}))
    """)
    assert child.returncode == 0, child.stderr
    expected = {
        "read": "[('a', 'int64'), ('b', 'string')] [''] 0",
        "scan_schema": "({'a': 'int64', 'b': 'string'}, [])",
    }[call]
    assert child.stdout.strip() == expected
