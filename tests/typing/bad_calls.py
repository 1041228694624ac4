"""Calls the stub must reject: each marked line needs exactly the error code
in its marker. Only checked by mypy (test_typing.py), never run."""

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
vm.arrow.export([1, 2])  # E: call-overload
vm.arrow.to_frame(frame)  # E: arg-type
vm.arrow.export_chunks(vm.CsvReader(), 10)  # E: arg-type
