"""Write a folder of messy customer CSV files for clean_folder_dask.py.

    python examples/make_messy_folder.py FOLDER [--files 8] [--rows 50000] [--seed 0]

Each file holds unique customers written untidily: names and cities in random case with
padding, some rows repeated (with other padding and case), and some malformed rows with
a field too many or too few. `write_messy_folder` returns, per file, the customers the
cleaning should keep and the number of malformed rows, worked out here without velmor.
"""

import argparse
import random
from dataclasses import dataclass
from pathlib import Path

HEADER = ["id", "name", "city", "plan", "monthly_spend"]
FIRST = ["ada", "grace", "alan", "edsger", "barbara", "donald", "frances", "ken", "radia", "niklaus"]
LAST = ["lovelace", "hopper", "turing", "dijkstra", "liskov", "knuth", "allen", "thompson", "perlman", "wirth"]
CITIES = ["london", "new york", "paris", "zurich", "oslo", "san francisco", "lagos", "kyoto"]
PLANS = ["basic", "pro", "enterprise"]


@dataclass
class MessyFile:
    path: Path
    customers: list[tuple[int, str, str, str, float]]  # in file order, cleaned
    bad_rows: int


def _untidy(rng: random.Random, text: str) -> str:
    cased = "".join(c.upper() if rng.random() < 0.3 else c for c in text)
    return " " * rng.randint(0, 2) + cased + " " * rng.randint(0, 2)


def _line(fields: list[str]) -> str:
    return ",".join(f'"{f}"' if "," in f else f for f in fields) + "\n"


def write_messy_file(path: Path, rows: int, rng: random.Random, first_id: int = 0) -> MessyFile:
    customers = []
    bad_rows = 0
    with path.open("w", encoding="utf-8", newline="") as out:
        out.write(_line(HEADER))
        for i in range(rows):
            name = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
            city = rng.choice(CITIES)
            plan = rng.choice(PLANS)
            spend = rng.randint(0, 40000) / 4  # quarters: exact in binary and in text
            customer = (first_id + i, name.title(), city.title(), plan, spend)
            customers.append(customer)
            for _ in range(2 if rng.random() < 0.1 else 1):
                out.write(_line([str(customer[0]), _untidy(rng, name), _untidy(rng, city), plan, repr(spend)]))
            if rng.random() < 0.02:
                bad_rows += 1
                fields = [str(rng.randint(0, 10**6)), name, city]
                out.write(_line(fields if rng.random() < 0.5 else fields + [plan, repr(spend), "extra"]))
    return MessyFile(path, customers, bad_rows)


def write_messy_folder(folder: Path, files: int, rows: int, seed: int = 0) -> list[MessyFile]:
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    return [
        write_messy_file(folder / f"customers_{n:03d}.csv", rows, rng, first_id=n * rows)
        for n in range(files)
    ]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    written = write_messy_folder(args.folder, args.files, args.rows, args.seed)
    bad = sum(f.bad_rows for f in written)
    print(f"wrote {len(written)} files of {args.rows} customers ({bad} malformed rows) to {args.folder}")


if __name__ == "__main__":
    main()
