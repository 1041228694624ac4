"""The Dask example, run as a user would, on a handful of generated files."""

import csv
import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("dask.distributed")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def load_generator():
    spec = importlib.util.spec_from_file_location("make_messy_folder", EXAMPLES / "make_messy_folder.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # dataclasses look the module up by name
    spec.loader.exec_module(module)
    return module


def assert_cleaned(path, messy):
    with path.open(newline="", encoding="utf-8") as written:
        rows = list(csv.reader(written))
    assert rows[0] == ["id", "name", "city", "plan", "monthly_spend"]
    got = [(int(i), name, city, plan, float(spend)) for i, name, city, plan, spend in rows[1:]]
    assert got == messy.customers


def test_clean_folder_on_worker_processes(tmp_path):
    generated = load_generator().write_messy_folder(tmp_path / "in", files=5, rows=120, seed=7)
    assert sum(f.bad_rows for f in generated) > 0, "the generated files should hold malformed rows"

    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "clean_folder_dask.py"), str(tmp_path / "in"), str(tmp_path / "out"),
         "--workers", "2"],
        capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, run.stderr

    reported = {m[0]: (int(m[1]), int(m[2]), int(m[3])) for m in re.findall(
        r"^(\S+\.csv): (\d+) rows read, (\d+) bad rows skipped, (\d+) rows written$", run.stdout, re.M)}
    assert set(reported) == {f.path.name for f in generated}
    for messy in generated:
        rows_read, bad_rows, rows_written = reported[messy.path.name]
        assert bad_rows == messy.bad_rows
        assert rows_written == len(messy.customers) < rows_read
        assert_cleaned(tmp_path / "out" / messy.path.name, messy)
    total_bad = sum(f.bad_rows for f in generated)
    assert re.search(rf"^total: 5 files, \d+ rows read, {total_bad} bad rows skipped, ", run.stdout, re.M)


@pytest.mark.parametrize("policy, broken", [
    (None, "id,name,id\n1,ada,2\n"),  # a header that repeats a name fails any read
    ("error", "id,name,city,plan,monthly_spend\n7,ada\n"),  # a short row fails under "error"
])
def test_a_failing_file_is_named_and_the_others_are_cleaned(tmp_path, policy, broken):
    generated = load_generator().write_messy_folder(tmp_path / "in", files=3, rows=40, seed=1)
    (tmp_path / "in" / "broken.csv").write_text(broken)
    failing = {tmp_path / "in" / "broken.csv"}
    if policy == "error":
        failing |= {f.path for f in generated if f.bad_rows}
    cleaned = [f for f in generated if f.path not in failing]
    assert cleaned and len(failing) == (2 if policy else 1), "the seed should give both kinds of file"

    # Relative paths, as typed in a shell: the tasks get them resolved.
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "clean_folder_dask.py"), "in", "out", "--workers", "2",
         *(["--on-bad-lines", policy] if policy else [])],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 1, run.stdout + run.stderr
    named = re.findall(r"^failed: (/.+?): RuntimeError: ", run.stderr, re.M)
    assert sorted(named) == sorted(str(p.resolve()) for p in failing), run.stderr
    assert re.search(rf"^{len(failing)} of 4 files failed$", run.stderr, re.M), run.stderr

    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(f.path.name for f in cleaned)
    for messy in cleaned:
        assert re.search(rf"^{messy.path.name}: \d+ rows read, {messy.bad_rows} bad rows skipped, "
                         rf"{len(messy.customers)} rows written$", run.stdout, re.M), run.stdout
        assert_cleaned(tmp_path / "out" / messy.path.name, messy)
    assert re.search(rf"^total: {len(cleaned)} files, ", run.stdout, re.M)
