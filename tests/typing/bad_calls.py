"""Calls the stub must reject: each marked line needs exactly the error code
in its marker from mypy, and an error from pyright; no other line may have
one. Only type-checked (test_typing.py), never run."""

import _velmor_cpp as vm

frame = vm.Frame()
vm.CsvReader().read(42)  # E: arg-type
vm.CsvReader(vm.CsvWriteConfig())  # E: arg-type
vm.Column("a", 1)  # E: arg-type
frame.select_rows(start=0, count=1)  # E: call-arg
vm.CsvWriter().write(frame=frame, path="out.csv")  # E: call-arg
vm.CsvChunkReader().open(path="in.csv")  # E: call-arg
vm.drop_duplicates(frame, keep="middle")  # E: arg-type
vm.cast_types(frame, {"a": "int64"}, errors="Raise")  # E: arg-type
vm.drop_nulls(frame, subset=1)  # E: arg-type
vm.combine_columns(frame, ["a"], "-")  # E: call-arg
vm.fill_nulls(frame, [1])  # E: arg-type
vm.BadRow(1)  # E: arg-type
chunk = vm.CsvChunkReader().next_chunk(5)
chunk[0]  # E: index
frame.dtypes()["a"] + 1  # E: operator
vm.CsvReader().read("in.csv", "warning")  # E: arg-type
vm.CsvReader().scan_schema("in.csv", on_bad_lines="Skip")  # E: arg-type
vm.CsvChunkReader().next_chunk(5, "ignore")  # E: arg-type
vm.cast_types(frame, {"a": "integer"})  # E: dict-item
vm.cast_types(frame, frame.dtypes())  # E: arg-type
vm.normalize_case(frame, case_type="Title")  # E: arg-type
config = vm.CsvConfig()
config.mode = "pad"  # E: assignment
config.encoding_errors = "drop"  # E: assignment
config.dtype = {"a": "int"}  # E: dict-item
frame.describe()["a"]["mean"] + "x"  # E: operator
vm.arrow.export([1, 2])  # E: call-overload
vm.arrow.to_frame(frame)  # E: arg-type
vm.arrow.export_chunks(vm.CsvReader(), 10)  # E: arg-type
