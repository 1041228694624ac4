"""Clean a folder of CSV files in parallel on Dask's distributed scheduler.

    python examples/clean_folder_dask.py SOURCE_FOLDER TARGET_FOLDER [--workers 4]

Each *.csv file of SOURCE_FOLDER is one task: read it, clean it, write it under the same
name to TARGET_FOLDER. The tasks run in worker processes of a LocalCluster, so each file
is handled by its own interpreter, and only a small report per file comes back. A file
that fails is reported with its path and the error, the others go on; the exit status
is 1 if any file failed.

To use machines instead of local processes, pass the address of a running scheduler
with --scheduler. The tasks get absolute paths, resolved here, so both folders must be
on storage that every worker mounts at the same path (a shared file system), and every
worker needs velmor installed.

Dask comes with the package's dask extra: pip install "velmor[dask]".
"""

import argparse
import sys
import time
from pathlib import Path

from dask.distributed import Client, LocalCluster


def clean_file(source: str, target: str, on_bad_lines: str) -> dict:
    """Read, clean and write one file; runs on a worker."""
    import _velmor_cpp as vm

    config = vm.CsvConfig()
    config.null_values = ["", "n/a"]
    # By default malformed rows are skipped and counted instead of failing the file.
    frame, bad_rows = vm.CsvReader(config).read(source, on_bad_lines=on_bad_lines)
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


def clean_folder(client: Client, source: Path, target: Path,
                 on_bad_lines: str = "skip") -> tuple[list[dict], list[tuple[Path, BaseException]]]:
    """Reports of the files cleaned, and (path, error) of those that failed."""
    # Workers have their own working directories, or other machines' file systems.
    source, target = source.resolve(), target.resolve()
    target.mkdir(parents=True, exist_ok=True)
    sources = sorted(p for p in source.glob("*.csv") if p.is_file())
    futures = client.map(clean_file, [str(p) for p in sources], [str(target / p.name) for p in sources],
                         [on_bad_lines] * len(sources))
    reports, failures = [], []
    for path, future in zip(sources, futures):
        try:
            reports.append(future.result())
        except Exception as error:  # the task's own error, or a lost worker's
            failures.append((path, error))
    return reports, failures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("target", type=Path)
    parser.add_argument("--workers", type=int, default=4, help="local worker processes")
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    parser.add_argument("--on-bad-lines", choices=["skip", "error"], default="skip",
                        help="skip malformed rows (default) or fail the file that has one")
    args = parser.parse_args()
    if not args.source.is_dir():
        parser.error(f"not a folder: {args.source}")

    start = time.perf_counter()
    if args.scheduler:
        with Client(args.scheduler) as client:
            reports, failures = clean_folder(client, args.source, args.target, args.on_bad_lines)
    else:
        # One thread per process: the native calls release the GIL, but files are
        # independent, so processes scale without sharing anything.
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            reports, failures = clean_folder(client, args.source, args.target, args.on_bad_lines)
    elapsed = time.perf_counter() - start

    for report in reports:
        print(f"{report['file']}: {report['rows_read']} rows read, {report['bad_rows']} bad rows skipped, "
              f"{report['rows_written']} rows written")
    for path, error in failures:
        print(f"failed: {path}: {type(error).__name__}: {error}", file=sys.stderr)
    print(f"total: {len(reports)} files, {sum(r['rows_read'] for r in reports)} rows read, "
          f"{sum(r['bad_rows'] for r in reports)} bad rows skipped, "
          f"{sum(r['rows_written'] for r in reports)} rows written in {elapsed:.1f} s")
    if failures:
        print(f"{len(failures)} of {len(reports) + len(failures)} files failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
