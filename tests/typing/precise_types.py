"""Results type-check as precisely as they are at run time, and typical calls
pass. Only checked by mypy --strict and pyright (test_typing.py), never run."""

from typing import Literal, assert_type

import numpy as np
import numpy.typing as npt

import _velmor_cpp as vm

reader = vm.CsvReader()
frame, bad_rows = reader.read("in.csv")
assert_type(frame, vm.Frame)
assert_type(bad_rows, list[vm.BadRow])
assert_type(bad_rows[0].row, int)
schema, warnings = reader.scan_schema("in.csv", on_bad_lines="warn")
assert_type(schema, dict[str, Literal["string", "int64", "float64", "bool"]])
assert_type(warnings, list[str])

chunks = vm.CsvChunkReader(vm.CsvConfig())
chunks.open("in.csv")
assert_type(chunks.next_chunk(10), tuple[vm.Frame, list[vm.BadRow]] | None)

cast, failures = vm.cast_types(frame, {"a": "int64"}, errors="report")
assert_type(cast, vm.Frame)
assert_type(failures[0]["row"], int)
assert_type(failures[0]["value"], str)
assert_type(failures[0]["target_dtype"], Literal["string", "int64", "float64", "bool"])
assert_type(frame.describe()["a"]["count"], float)
assert_type(frame.describe()["a"]["mean"], float)
assert_type(frame.dtypes(), dict[str, Literal["string", "int64", "float64", "bool", "null"]])
assert_type(frame.shape(), tuple[int, int])

column = frame.column_by_name("a")
assert_type(column.at(0), str | int | float | bool | None)
assert_type(column.to_python_list(), list[str | int | float | bool | None])
assert_type(column.to_numpy_int(), npt.NDArray[np.int64])
assert_type(column.get_null_mask(), npt.NDArray[np.bool_])
column.push_back(np.int64(3))

values: dict[str, list[int]] = {"a": [1, 2]}
assert_type(vm.Frame.from_dict(values, {"a": vm.INT64}, row_count=2), vm.Frame)
vm.Frame.from_dict({"a": (x for x in range(3)), "b": "xyz"})

config = vm.CsvConfig()
config.usecols = ("a", "b")
config.dtype = {"a": "int64"}
config.dtype = schema  # a scan's types as hints
config.mode = "lenient"
config.encoding_errors = "replace"
reader.read("in.csv", "skip")
chunks.next_chunk(10, on_bad_lines="warn")
assert_type(vm.CsvConfig().usecols, list[str] | None)
assert_type(vm.INT64, vm.DType)
assert_type(vm.DType.BOOL.value, int)
vm.fill_nulls(frame, None, subset={"a"})
vm.clip_numeric(frame, lower=0, upper=np.float64(1.5))

from _velmor_cpp import arrow

exported = arrow.export(frame)
assert_type(exported, arrow.FrameExporter)
assert_type(arrow.export(column), arrow.ColumnExporter)
assert_type(arrow.to_frame(exported), vm.Frame)
assert_type(arrow.to_frame(arrow.export(column)), vm.Frame)
stream = arrow.export_chunks(chunks, 1000)
assert_type(arrow.to_frame(stream), vm.Frame)
assert_type(stream.bad_rows(), list[vm.BadRow])
