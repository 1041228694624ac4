"""The typed, documented surface. The type stub is installed beside the module,
agrees with it, and is precise enough that the README's tour type-checks strictly
under mypy and pyright while wrong calls do not; every public name carries a
docstring of its own."""

import ast
import json
import re
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest

import _velmor_cpp as vm

ROOT = Path(__file__).resolve().parents[2]
TYPING = ROOT / "tests" / "typing"
STUB = Path(vm.__file__).parent / "_velmor_cpp-stubs" / "__init__.pyi"


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    cache = tmp_path_factory.mktemp("mypy-cache")

    def run(*args):
        # Run from a folder without the sources, so only the installed stub is seen.
        return subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(cache), *map(str, args)],
                              cwd=cache, capture_output=True, text=True)

    return run


@pytest.fixture(scope="module")
def pyright(tmp_path_factory):
    """Runs pyright in strict mode; gives {(file name, line): rules} of its errors."""
    # A dev tool (it brings node), so absent from a wheel's test environment.
    pytest.importorskip("pyright", reason="pyright comes with the dev group")
    work = tmp_path_factory.mktemp("pyright")
    (work / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": "strict"}))

    def run(*files):
        # From a folder without the sources, as for mypy; JSON output also keeps
        # pyright from asking the package index for a newer version.
        result = subprocess.run([sys.executable, "-m", "pyright", "--outputjson", "--pythonpath", sys.executable,
                                 *map(str, files)], cwd=work, capture_output=True, text=True)
        report = json.loads(result.stdout)
        assert report["summary"]["filesAnalyzed"] == len(files), result.stdout
        errors = {}
        for d in report["generalDiagnostics"]:
            if d["severity"] == "error":
                errors.setdefault((Path(d["file"]).name, d["range"]["start"]["line"] + 1), set()).add(d.get("rule"))
        return errors

    return run


def readme_tour():
    text = (ROOT / "README.md").read_text()
    tour = re.search(r"^## A short tour\n+```python\n(.*?)^```$", text, re.S | re.M)
    assert tour, "README has no tour block"
    return tour.group(1)


def test_stub_is_installed_beside_the_module():
    assert STUB.is_file()


def test_readme_tour_and_precise_results_pass_strict(mypy, tmp_path):
    tour = tmp_path / "readme_tour.py"
    tour.write_text(readme_tour())
    result = mypy("--strict", tour, TYPING / "precise_types.py")
    assert result.returncode == 0, result.stdout + result.stderr


def test_readme_tour_and_precise_results_pass_pyright(pyright, tmp_path):
    tour = tmp_path / "readme_tour.py"
    tour.write_text(readme_tour())
    assert pyright(tour, TYPING / "precise_types.py") == {}


def test_readme_tour_runs_on_a_file_with_a_bad_row(tmp_path, monkeypatch):
    good = ["1, paris ,3,basic", "2,ROME,n/a,pro", "1, paris ,3,basic"]
    (tmp_path / "in.csv").write_text("\n".join(["id,city,visits,plan", *good[:2], "3,oslo,5", good[2]]) + "\n")
    (tmp_path / "big.csv").write_text("\n".join(["id,city,visits,plan", *good]) + "\n")
    monkeypatch.chdir(tmp_path)
    names = {}
    exec(readme_tour(), names)
    assert len(names["bad_rows"]) == 1 and len(names["warnings"]) == 1
    assert list(names["schema"]) == ["id", "city", "visits", "plan"]
    assert (tmp_path / "out.csv").read_text().splitlines()[1:] == ["1,Paris,3,basic,1,0", "2,Rome,,pro,0,1"]


BAD_CALLS = TYPING / "bad_calls.py"


def marked_bad_calls():
    """{line: mypy error code} of the lines of bad_calls.py marked as errors."""
    return {n: m.group(1) for n, line in enumerate(BAD_CALLS.read_text().splitlines(), 1)
            if (m := re.search(r"# E: ([\w-]+)$", line))}


def test_wrong_calls_are_rejected(mypy):
    expected = set(marked_bad_calls().items())
    result = mypy("--strict", BAD_CALLS)
    found = {(int(m.group(1)), m.group(2))
             for m in re.finditer(r"^[^:\n]*:(\d+): error: .*\[([\w-]+)\]$", result.stdout, re.M)}
    assert expected, "no marked lines"
    assert found == expected, result.stdout


def test_wrong_calls_are_rejected_by_pyright(pyright):
    # A bare expression is also an unused one; that error alone would hide a
    # call that type-checks.
    found = {line for (_, line), rules in pyright(BAD_CALLS).items() if rules - {"reportUnusedExpression"}}
    assert found == set(marked_bad_calls())


# Arguments of from_dict, each with whether the module takes them; the stub must
# agree both ways. A literal dict of columns of different kinds is the usual call.
FROM_DICT_CALLS = [
    ('{"a": [1, 2], "b": ["x", "y"]}', True),
    ('{"i": [1, None], "f": [2.5, None], "b": [True, None], "t": ["x", None]}', True),
    ('{"a": np.array([1, 2]), "b": ("x" for _ in range(2)), "c": "xy"}', True),
    ('{"a": [np.int64(1)], "b": [np.float64(1.5)], "c": [np.bool_(True)]}', True),
    ('{"a": [1], "b": ["x"]}, {"a": vm.INT64}, row_count=1', True),
    ('dict[str, list[int]]({"a": [1, 2]})', True),
    ('{"a": [1], "b": ["x"]}, {"a": "int64"}', False),
    ('{1: [1], "b": ["x"]}', False),
    ('{"a": 5, "b": ["x"]}', False),
    ('{"a": 5}', False),
    ('[("a", [1]), ("b", ["x"])]', False),
    ('types.MappingProxyType({"a": [1], "b": ["x"]})', False),
    ('{"a": [1], "b": ["x"]}, row_count="2"', False),
]


def test_from_dict_type_checks_as_it_runs(mypy, tmp_path):
    def runs(args):
        try:
            eval(f"vm.Frame.from_dict({args})", {"vm": vm, "np": np, "types": types})
        except (TypeError, RuntimeError):
            return False
        return True

    assert {args: runs(args) for args, _ in FROM_DICT_CALLS} == dict(FROM_DICT_CALLS)

    header = ["import types", "import numpy as np", "import _velmor_cpp as vm"]
    source = tmp_path / "from_dict_calls.py"
    source.write_text("\n".join(header + [f"vm.Frame.from_dict({args})" for args, _ in FROM_DICT_CALLS]) + "\n")
    result = mypy("--strict", source)
    rejected = {len(header) + 1 + i for i, (_, accepted) in enumerate(FROM_DICT_CALLS) if not accepted}
    found = {int(n) for n in re.findall(r"^[^:\n]*:(\d+): error: ", result.stdout, re.M)}
    assert found == rejected, result.stdout + result.stderr


def stub_words():
    """Alias name -> the words of the Literal it stands for, as the stub spells them."""
    words = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.AnnAssign) and node.value and "Literal" in ast.unparse(node.value):
            words[node.target.id] = set().union(*(
                {n.value} if isinstance(n, ast.Constant) else words.get(n.id, set())
                for n in ast.walk(node.value) if isinstance(n, ast.Constant | ast.Name)))
    return words


def test_every_word_the_stub_accepts_works_at_run_time(tmp_path):
    words = stub_words()
    path = tmp_path / "in.csv"
    path.write_bytes(b"a,b\n1,x\xff\n2\n3,y,z\n")
    nulls_in_a = tmp_path / "nulls.csv"  # a null fits any hinted type
    nulls_in_a.write_text("a,b\n,x\n")
    frame = vm.Frame.from_dict({"a": ["1", "1"]})

    def config(**fields):
        c = vm.CsvConfig()
        for name, value in fields.items():
            setattr(c, name, value)
        return c

    lax = vm.CsvReader(config(encoding_errors="ignore"))
    with pytest.raises(RuntimeError, match="CSV row 3 has 1 fields"):
        lax.read(str(path), "error")
    for word in words["_OnBadLines"] - {"error"}:
        assert len(lax.read(str(path), word)[1]) == 2
    rows = {w: vm.CsvReader(config(mode=w, encoding_errors="ignore")).read(str(path), "skip")[0].num_rows()
            for w in words["_Mode"]}
    assert rows == {"strict": 1, "lenient": 2}  # lenient pads the short row
    texts = {w: vm.CsvReader(config(encoding_errors=w)).read(str(path), "skip")[0].column_by_name("b").at(0)
             for w in words["_EncodingErrors"] - {"strict"}}
    assert texts == {"replace": "x\ufffd", "ignore": "x"}
    for word in words["_Keep"]:
        vm.drop_duplicates(frame, keep=word)
    for word in words["_CaseType"]:
        vm.normalize_case(frame, case_type=word)
    for word in words["_CastErrors"]:
        vm.cast_types(frame, {}, errors=word)
    # Every type name is a cast target and a hint, and scan_schema and dtypes give no others.
    for word in words["_TypeName"]:
        assert vm.cast_types(frame, {"a": word})[0].dtypes() == {"a": word}
        hinted = config(dtype={"a": word})
        assert vm.CsvReader(hinted).read(str(nulls_in_a), "skip")[0].dtypes()["a"] == word
    every_type = tmp_path / "types.csv"
    every_type.write_text("s,i,f,b\nx,1,1.5,true\n")
    assert set(vm.CsvReader().scan_schema(str(every_type))[0].values()) == words["_TypeName"]
    typed = vm.Frame.from_dict({"s": ["x"], "i": [1], "f": [1.5], "b": [True]})
    nulls = vm.Column("n", vm.NULL_TYPE)
    nulls.push_null()
    typed.add_column(nulls)
    assert set(typed.dtypes().values()) == words["_FrameTypeName"]


def test_stubtest_passes(mypy):
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_velmor_cpp",
                             "--allowlist", str(TYPING / "stubtest-allowlist.txt")],
                            cwd=TYPING, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


# Signatures: the stub against pybind11's generated ones (stubtest cannot see
# them, as pybind11 gives its functions no text signature).

# Stub aliases spelled as the generated signatures spell them.
ALIASES = {"_CellOut": "str | int | float | bool | None", "_ColumnSummary": "dict[str, float]",
           "_CastFailure": "dict[str, str | int]", "_TypeName": "str", "_FrameTypeName": "str"}


def split_top_level(text):
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    return parts + [tail] if tail else parts


def normalize_type(text):
    for alias, spelled in ALIASES.items():
        text = re.sub(rf"\b{alias}\b", spelled, text)
    text = re.sub(r"\b(_velmor_cpp|numpy\.typing|numpy|npt|np|vm)\.", "", text)
    return text.replace("bool_", "bool").replace(" ", "")


def runtime_signatures(obj, name):
    """(parameters, return type) of each generated overload; parameters are
    (name, positional only, has default, default text), receiver dropped."""
    out = set()
    for m in re.finditer(rf"^(?:\d+\. )?{re.escape(name)}\((.*)\) -> (.+)$", obj.__doc__ or "", re.M):
        params, positional_only = [], False
        for part in reversed(split_top_level(m.group(1))):
            if part == "/":
                positional_only = True
                continue
            pname, _, rest = part.partition(": ")
            _, eq, default = rest.partition(" = ")
            params.append((pname, positional_only, bool(eq), default or None))
        params.reverse()
        if params and params[0][0] == "self":
            params = params[1:]
        out.add((tuple(params), normalize_type(m.group(2))))
    return out


def stub_signature(fn, method):
    a = fn.args
    positional = [(p, True) for p in a.posonlyargs] + [(p, False) for p in a.args]
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    written = lambda d: None if d is None or isinstance(d, ast.Constant) and d.value is ... else ast.unparse(d)
    params = [(p.arg, posonly, d is not None, written(d)) for (p, posonly), d in zip(positional, defaults)]
    if method:
        params = params[1:]
    returns = normalize_type(ast.unparse(fn.returns))
    return tuple(params), returns


def decorators(fn):
    return {ast.unparse(d) for d in fn.decorator_list}


def stub_functions():
    """(class or None, name) -> its definitions (several for overloads); properties left out."""
    found = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            found.setdefault((None, node.name), []).append(node)
        elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not any(
                        d == "property" or d.endswith(".setter") for d in decorators(item)):
                    found.setdefault((node.name, item.name), []).append(item)
    return found


def test_stub_signatures_match_generated_ones():
    functions = stub_functions()
    # Every public function and method of the module has a stub.
    runtime = {(None, n) for n, v in vars(vm).items() if callable(v) and not isinstance(v, type)}
    runtime |= {(c.__name__, n) for c in vars(vm).values() if isinstance(c, type)
                for n, v in vars(c).items() if callable(v) and not n.startswith("_") or n == "__init__"}
    assert runtime <= set(functions)
    unchecked = set()
    for (cls, name), defs in functions.items():
        obj = getattr(vm if cls is None else getattr(vm, cls), name)
        generated = runtime_signatures(obj, name)
        if not generated:
            unchecked.add((cls, name))
            continue
        static = "staticmethod" in decorators(defs[0])
        stubbed = {stub_signature(d, method=cls is not None and not static) for d in defs}
        # Defaults written out in the stub must equal the generated ones.
        for params, returns in stubbed:
            for gen_params, gen_returns in generated:
                for (n, _, _, want), (_, _, _, have) in zip(params, gen_params):
                    if want is not None and have is not None:
                        assert ast.literal_eval(want) == ast.literal_eval(have), (cls, name, n)
        strip = lambda sigs: {(tuple(p[:3] for p in params), r) for params, r in sigs}
        assert strip(stubbed) == strip(generated), (cls, name)
    # Only the constructor pybind11 leaves to object has no generated signature.
    assert unchecked == {("BadRow", "__init__")}


def test_every_public_name_is_documented():
    def own_text(doc, name):
        # What is left of a docstring once pybind11's generated signatures are taken out.
        lines = [line for line in (doc or "").splitlines()
                 if not re.match(rf"^(\d+\. )?{re.escape(name)}\(.*\) -> ", line) and line != "Overloaded function."
                 and not re.match(rf"^{re.escape(name)}\(\*args, \*\*kwargs\)$", line)]
        return "".join(lines).strip()

    undocumented = []
    for name, value in vars(vm).items():
        if isinstance(value, type):
            members = {n: v for n, v in vars(value).items() if not n.startswith("_") or n == "__init__"}
            if value is vm.DType:  # pybind11's enum machinery brings its own members
                members = {}
            for member, obj in {name: value, **members}.items():
                doc = obj.__doc__ if not isinstance(obj, staticmethod) else getattr(value, member).__doc__
                if not own_text(doc, member) and not (value is vm.BadRow and member == "__init__"):
                    undocumented.append(f"{name}.{member}")
        elif callable(value) and not own_text(value.__doc__, name):
            undocumented.append(name)
    assert vm.__doc__
    assert undocumented == []
