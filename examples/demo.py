"""A first look at velmor's native core: build a table, inspect its schema and statistics."""

import _velmor_cpp as vm

frame = vm.Frame.from_dict(
    {
        "city": ["Lyon", "Oslo", None, "Lima"],
        "population_k": [513, 709, 120, None],
        "area_km2": [47.87, 454.0, None, 2672.3],
        "coastal": [False, True, True, None],
    }
)

print("shape:", frame.shape())
print("dtypes:", {name: frame.dtypes()[name] for name in frame.column_names()})
for column, stats in frame.describe().items():
    print(f"  {column}: " + ", ".join(f"{k}={v:g}" for k, v in stats.items()))
