#!/usr/bin/env bash
# Installs a wheel (with its test and dask extras) into a new virtual environment and
# runs the Python tests and examples from a copy outside the source tree, so only the
# installed module can be imported.
#
#   bash scripts/test-wheel.sh dist/velmor-...-manylinux_..._x86_64.whl
#   bash scripts/test-wheel.sh dist/velmor-...-manylinux_..._aarch64.whl   (emulated)
#
# Arguments after the wheel go to pytest in place of the whole suite, for
# example a selection of test files.
set -euo pipefail

wheel="$(realpath "${1:?usage: $0 WHEEL [PYTEST ARGS]}")"
shift
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(tests/python)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmor-wheel.XXXXXX")"
trap 'rm -rf "$work"' EXIT

case "$wheel" in
    *_aarch64.whl)
        # An arm64 interpreter under emulation; pip runs natively and picks
        # the wheels of its platform.
        base=$(bash "$root/scripts/setup-aarch64.sh")
        "$base" -m venv --without-pip "$work/venv"
        site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
        # pip takes the platforms named, not the older ones they imply.
        platforms=(--platform manylinux2014_aarch64)
        for minor in $(seq 17 28); do platforms+=(--platform "manylinux_2_${minor}_aarch64"); done
        "$root/.venv/bin/python" -m pip install -q --target "$site" "${platforms[@]}" \
            --python-version 3.14 --implementation cp --abi cp314 --abi abi3 --abi none \
            --only-binary=:all: "$wheel[test,dask]"
        ;;
    *)
        base=$("$root/.venv/bin/python" -c 'import sys; print(sys._base_executable)')
        "$base" -m venv --without-pip "$work/venv"
        # pip from the development venv installs into the new one, which then holds only the
        # wheel and its declared dependencies.
        "$root/.venv/bin/python" -m pip --python "$work/venv/bin/python" install -q "$wheel[test,dask]"
        ;;
esac

mkdir -p "$work/tree/tests"
cp -r "$root/tests/python" "$work/tree/tests/python"
cp -r "$root/tests/typing" "$work/tree/tests/typing"
cp "$root/README.md" "$work/tree/README.md"  # the typing test checks its tour
cp -r "$root/examples" "$work/tree/examples"
cd "$work/tree"
"$work/venv/bin/python" - "$work/venv" <<'PY'
import sys
from pathlib import Path
import _velmor_cpp, dask.distributed  # the example's test must run here, not skip

where = Path(_velmor_cpp.__file__).resolve()
assert where.is_relative_to(Path(sys.argv[1]).resolve()), f"imported from {where}"
print(f"testing {where}")
PY
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$work/tree" "${tests[@]}"
