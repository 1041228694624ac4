"""Clean a folder of CSV files in parallel on Dask's distributed scheduler.

    python examples/clean_folder_dask.py SOURCE_FOLDER TARGET_FOLDER [--workers 4]

Each *.csv file of SOURCE_FOLDER is one task: read it, clean it, write it under the same
name to TARGET_FOLDER. The tasks run in worker processes of a LocalCluster, so each file
is handled by its own interpreter, and only a small report per file comes back. To use
machines instead of local processes, pass the address of a running scheduler with
--scheduler (every worker must see both folders, for example on a shared file system).

Dask comes with the package's dask extra: pip install "velmor[dask]".
"""

import argparse
import time
from pathlib import Path

from dask.distributed import Client, LocalCluster


def clean_file(source: str, target: str) -> dict:
    """Read, clean and write one file; runs on a worker."""
    import _velmor_cpp as vm

    config = vm.CsvConfig()
    config.null_values = ["", "n/a"]
    # Malformed rows are skipped and counted instead of failing the whole file.
    frame, bad_rows = vm.CsvReader(config).read(source, on_bad_lines="skip")
    rows_read = frame.num_rows()
    frame = vm.strip_whitespace(frame)
    frame = vm.normalize_case(frame, subset=["name", "city"], case_type="title")
    frame = vm.drop_duplicates(frame, keep="first")
    vm.CsvWriter(vm.CsvWriteConfig()).write(frame, target)
    return {
        "file": Path(source).name,
        "rows_read": rows_read,
        "bad_rows": len(bad_rows),
        "rows_written": frame.num_rows(),
    }


def clean_folder(client: Client, source: Path, target: Path) -> list[dict]:
    target.mkdir(parents=True, exist_ok=True)
    sources = sorted(source.glob("*.csv"))
    futures = client.map(clean_file, [str(p) for p in sources], [str(target / p.name) for p in sources])
    return client.gather(futures)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("target", type=Path)
    parser.add_argument("--workers", type=int, default=4, help="local worker processes")
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    args = parser.parse_args()

    start = time.perf_counter()
    if args.scheduler:
        with Client(args.scheduler) as client:
            reports = clean_folder(client, args.source, args.target)
    else:
        # One thread per process: the native calls release the GIL, but files are
        # independent, so processes scale without sharing anything.
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            reports = clean_folder(client, args.source, args.target)
    elapsed = time.perf_counter() - start

    for report in reports:
        print(f"{report['file']}: {report['rows_read']} rows read, {report['bad_rows']} bad rows skipped, "
              f"{report['rows_written']} rows written")
    print(f"total: {len(reports)} files, {sum(r['rows_read'] for r in reports)} rows read, "
          f"{sum(r['bad_rows'] for r in reports)} bad rows skipped, "
          f"{sum(r['rows_written'] for r in reports)} rows written in {elapsed:.1f} s")


if __name__ == "__main__":
    main()
