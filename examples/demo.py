"""Read a messy CSV, clean it, and write it back: a first tour of velmor's native core."""

from pathlib import Path

import _velmor_cpp as vm

HERE = Path(__file__).resolve().parent
SOURCE = HERE / "data" / "messy_customers.csv"
TARGET = Path("out") / "clean_customers.csv"


def show(title, frame):
    print(f"\n== {title}: {frame.num_rows()} rows x {frame.num_cols()} columns")
    for name in frame.column_names():
        values = frame.column_by_name(name).to_python_list()
        print(f"  {name:<18} {frame.dtypes()[name]:<8} {values}")


# 1. Read: "n/a" and empty fields are nulls; malformed rows are reported, not fatal.
config = vm.CsvConfig()
config.null_values = ["", "n/a"]
reader = vm.CsvReader(config)
schema, _ = reader.scan_schema(str(SOURCE), on_bad_lines="skip")
print("schema preview:", schema)
frame, bad_rows = reader.read(str(SOURCE), on_bad_lines="warn")
for bad in bad_rows:
    print(f"skipped row {bad.row}: {bad.actual} fields, expected {bad.expected}")
show("as read", frame)
print("\nsummary:")
for column, stats in frame.describe().items():
    print(f"  {column}: " + ", ".join(f"{k}={v:g}" for k, v in stats.items()))

# 2. Clean: tidy text, drop repeats and rows without a name, fix a text column's type.
before = frame.num_rows()
clean = vm.strip_whitespace(frame)
clean = vm.normalize_case(clean, subset=["name", "city"], case_type="title")
clean = vm.normalize_case(clean, subset=["plan"], case_type="lower")
clean = vm.drop_duplicates(clean)
clean = vm.drop_nulls(clean, subset=["name"])
clean, failures = vm.cast_types(clean, {"visits": "int64"}, errors="report")
for failure in failures:
    print(f"could not cast {failure['column']} row {failure['row']}: {failure['value']!r} -> {failure['target_dtype']}")
clean = vm.fill_nulls(clean, 0.0, subset=["monthly_spend"])

# 3. Derive: spend per visit, a label column, and encoded plans.
clean = vm.safe_divide_columns(clean, "monthly_spend", "visits", "spend_per_visit")
clean = vm.combine_columns(clean, ["name", "city"], " @ ", "label")
clean = vm.encode_ordinal_native(clean, ["plan"], {"plan": {"basic": 0, "pro": 1, "enterprise": 2}})
clean = vm.encode_one_hot_native(clean, ["plan"])
show("cleaned", clean)

# 4. Write: cells that a spreadsheet would run as formulas get a leading apostrophe.
write_config = vm.CsvWriteConfig()
write_config.escape_formulas = True
TARGET.parent.mkdir(parents=True, exist_ok=True)
vm.CsvWriter(write_config).write(clean, str(TARGET))
print(f"\nrows: {before} read -> {clean.num_rows()} kept; columns: {frame.num_cols()} -> {clean.num_cols()}")
print(f"wrote {TARGET} ({TARGET.stat().st_size} bytes)")
with TARGET.open(encoding="utf-8") as written:
    for line in list(written)[:3]:
        print("  " + line.rstrip("\n"))
