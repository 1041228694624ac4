"""Which call forms every function and method accepts: the named parameters
take keywords, the others are positional only, and unknown keywords fail."""

import pytest


@pytest.fixture
def env(vm, tmp_path):
    path = tmp_path / "in.csv"
    path.write_text("a,s\n1,x\n2,y\n")

    def frame():
        return vm.Frame.from_dict({"a": [1, 2], "s": ["x", "y"]})

    def column(dtype, values):
        c = vm.Column("c", dtype)
        for v in values:
            c.push_back(v)
        return c

    def open_chunks():
        r = vm.CsvChunkReader()
        r.open(str(path))
        return r

    return vm, str(path), str(tmp_path / "out.csv"), frame, column, open_chunks


# Each case: a factory giving the callable, and its parameters in order as
# (name, value, may be passed by keyword). Named parameters always follow the
# positional-only ones.
def cases(env):
    vm, path, out, frame, column, open_chunks = env
    no_args = []
    ops = [
        (vm.drop_nulls, [("subset", None, True)]),
        (vm.fill_nulls, [("value", 0, True), ("subset", None, True)]),
        (vm.drop_duplicates, [("subset", None, True), ("keep", "first", True)]),
        (vm.strip_whitespace, [("subset", None, True)]),
        (vm.normalize_case, [("subset", None, True), ("case_type", "lower", True)]),
        (vm.rename_columns, [("mapping", {"a": "x"}, True)]),
        (vm.cast_types, [("mapping", {"a": "float64"}, True), ("errors", "raise", True)]),
        (vm.clip_numeric, [("lower", 0.0, True), ("upper", 10.0, True), ("subset", None, True)]),
        (vm.combine_columns, [("subset", ["a", "s"], True), ("separator", "-", True), ("output_column", "o", True)]),
        (vm.safe_divide_columns,
         [("numerator", "a", True), ("denominator", "a", True), ("output_column", "q", True), ("fill_value", 0.0, True)]),
        (vm.encode_one_hot_native, [("column_names", ["s"], True)]),
        (vm.encode_ordinal_native, [("column_names", ["s"], True), ("ordinal_mappings", {"s": {"x": 1, "y": 2}}, True)]),
    ]
    out_cases = {f"{fn.__name__}": (lambda fn=fn: fn, [("frame", None, True)] + params) for fn, params in ops}
    out_cases.update({
        "Column": (lambda: vm.Column, [("name", "a", True), ("dtype", vm.INT64, True)]),
        "DType": (lambda: vm.DType, [("value", 1, True)]),
        "Frame()": (lambda: vm.Frame, no_args),
        "Frame(row_count)": (lambda: vm.Frame, [("row_count", 2, True)]),
        "Frame.from_dict": (lambda: vm.Frame.from_dict,
                            [("cols_dict", {"a": [1]}, True), ("dtype_hints", {}, True), ("row_count", None, True)]),
        "CsvConfig": (lambda: vm.CsvConfig, no_args),
        "CsvWriteConfig": (lambda: vm.CsvWriteConfig, no_args),
        "CsvReader": (lambda: vm.CsvReader, [("config", vm.CsvConfig(), True)]),
        "CsvChunkReader": (lambda: vm.CsvChunkReader, [("config", vm.CsvConfig(), True)]),
        "CsvWriter": (lambda: vm.CsvWriter, [("config", vm.CsvWriteConfig(), True)]),
        "CsvReader.read": (lambda: vm.CsvReader().read, [("path", path, True), ("on_bad_lines", "error", True)]),
        "CsvReader.scan_schema": (lambda: vm.CsvReader().scan_schema,
                                  [("path", path, True), ("on_bad_lines", "error", True)]),
        "CsvChunkReader.open": (lambda: vm.CsvChunkReader().open, [("path", path, False)]),
        "CsvChunkReader.next_chunk": (lambda: open_chunks().next_chunk,
                                      [("chunksize", 1, True), ("on_bad_lines", "error", True)]),
        "CsvChunkReader.close": (lambda: open_chunks().close, no_args),
        "CsvWriter.write": (lambda: vm.CsvWriter().write, [("frame", None, False), ("path", out, False)]),
        "Frame.select_columns": (lambda: frame().select_columns, [("names", ["a"], False)]),
        "Frame.select_rows": (lambda: frame().select_rows, [("start", 0, False), ("count", 1, False)]),
        "Frame.has_column": (lambda: frame().has_column, [("name", "a", False)]),
        "Frame.column_by_index": (lambda: frame().column_by_index, [("index", 0, False)]),
        "Frame.column_by_name": (lambda: frame().column_by_name, [("name", "a", False)]),
        "Frame.add_column": (lambda: frame().add_column, [("column", column(vm.INT64, [1, 2]), False)]),
        "Column.is_null": (lambda: column(vm.INT64, [1]).is_null, [("row", 0, False)]),
        "Column.at": (lambda: column(vm.INT64, [1]).at, [("row", 0, False)]),
        "Column.push_back": (lambda: column(vm.INT64, []).push_back, [("value", 1, False)]),
    })
    for name in ("shape", "num_rows", "num_cols", "column_names", "dtypes", "memory_usage", "clone", "describe"):
        out_cases[f"Frame.{name}"] = (lambda name=name: getattr(frame(), name), no_args)
    for name, dtype in (("name", vm.STRING), ("dtype", vm.STRING), ("size", vm.STRING), ("memory_usage", vm.STRING),
                        ("push_null", vm.STRING), ("to_python_list", vm.STRING), ("get_null_mask", vm.STRING),
                        ("to_numpy_int", vm.INT64), ("to_numpy_float", vm.FLOAT64), ("to_numpy_bool", vm.BOOL)):
        out_cases[f"Column.{name}"] = (lambda name=name, dtype=dtype: getattr(column(dtype, []), name), no_args)
    # Operations take the frame as their first argument; fill it in per call.
    return out_cases, frame


CASE_NAMES = [
    "drop_nulls", "fill_nulls", "drop_duplicates", "strip_whitespace", "normalize_case", "rename_columns",
    "cast_types", "clip_numeric", "combine_columns", "safe_divide_columns", "encode_one_hot_native",
    "encode_ordinal_native", "Column", "DType", "Frame()", "Frame(row_count)", "Frame.from_dict", "CsvConfig",
    "CsvWriteConfig", "CsvReader", "CsvChunkReader", "CsvWriter", "CsvReader.read", "CsvReader.scan_schema",
    "CsvChunkReader.open", "CsvChunkReader.next_chunk", "CsvChunkReader.close", "CsvWriter.write",
    "Frame.select_columns", "Frame.select_rows", "Frame.has_column", "Frame.column_by_index",
    "Frame.column_by_name", "Frame.add_column", "Column.is_null", "Column.at", "Column.push_back",
    *[f"Frame.{n}" for n in ("shape", "num_rows", "num_cols", "column_names", "dtypes", "memory_usage", "clone",
                             "describe")],
    *[f"Column.{n}" for n in ("name", "dtype", "size", "memory_usage", "push_null", "to_python_list",
                              "get_null_mask", "to_numpy_int", "to_numpy_float", "to_numpy_bool")],
]


@pytest.mark.parametrize("case", CASE_NAMES)
def test_call_forms(env, case):
    table, frame = cases(env)
    factory, params = table[case]
    values = [frame() if v is None and n == "frame" else v for n, v, _ in params]
    # Every split point: the first i arguments by position, the rest by keyword.
    for i in range(len(params) + 1):
        kwargs = {n: v for (n, _, _), v in zip(params[i:], values[i:])}
        allowed = all(kw for _, _, kw in params[i:])
        if allowed:
            factory()(*values[:i], **kwargs)
        else:
            with pytest.raises(TypeError):
                factory()(*values[:i], **kwargs)
    with pytest.raises(TypeError):
        factory()(*values, bogus=1)
    # Positional-only parameters refuse the receiver's and pybind11's own names too.
    for name in ("self", "arg0"):
        with pytest.raises(TypeError):
            factory()(*values, **{name: values[0] if values else 1})
