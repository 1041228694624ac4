#!/usr/bin/env bash
# Manylinux wheels for x86_64 and aarch64, built on this x86-64 machine without
# containers. zig's C/C++ compiler (ziglang from PyPI) compiles for either
# architecture against the symbols of an old glibc (GLIBC_FLOOR, default
# 2.28) and links its C++ runtime into the module, so the wheel needs nothing
# newer than that glibc. Code is compiled for each architecture's baseline;
# the x86 vector kernels are chosen at run time. Every wheel is built from
# the one sdist, repaired by auditwheel (which picks the oldest manylinux tag
# its symbols allow) and left in dist/ with the sdist.
#
#   WHEEL_ARCHS="aarch64"  only these architectures
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
py="$root/.venv/bin/python"
glibc="${GLIBC_FLOOR:-2.28}"
archs=(${WHEEL_ARCHS:-x86_64 aarch64})

log() { printf '[wheels] %s\n' "$*"; }

"$py" -c 'import ziglang' 2>/dev/null || "$py" -m pip install -q "ziglang>=0.15,<0.18"
zig="$("$py" -c 'import ziglang, os; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')"

# The fast_float headers, unpacked privately: the host's /usr/include would
# bring the host's C library headers with it.
fast_float="${VELMOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmor}/fast-float"
if [ ! -f "$fast_float/usr/include/fast_float/fast_float.h" ]; then
    bash scripts/fetch-debian.sh host amd64 "$fast_float" libfast-float-dev
fi

rm -rf dist
"$py" -m build --sdist --no-isolation --outdir dist . >/dev/null
sdist=$(ls dist/*.tar.gz)

for arch in "${archs[@]}"; do
    start=$(date +%s)
    tools="$root/build/zig-$arch"
    mkdir -p "$tools"
    for tool in cc c++; do
        printf '#!/bin/sh\nexec "%s" %s -target %s-linux-gnu.%s "$@"\n' "$zig" "$tool" "$arch" "$glibc" >"$tools/$tool"
    done
    for tool in ar ranlib; do printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$zig" "$tool" >"$tools/$tool"; done
    chmod +x "$tools"/*
    cat >"$tools/toolchain.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER "$tools/cc")
set(CMAKE_CXX_COMPILER "$tools/c++")
set(CMAKE_AR "$tools/ar")
set(CMAKE_RANLIB "$tools/ranlib")
CMAKE
    # The headers of an interpreter of the wheel's architecture.
    if [ "$arch" = x86_64 ]; then
        include=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
    else
        launcher=$(bash scripts/setup-aarch64.sh)
        include="$(dirname "$(dirname "$launcher")")/include/python3.14"
    fi
    log "$arch: compiling against glibc $glibc"
    rm -rf "$root/build/wheel-$arch" dist/raw
    # The wheel's platform and the module's file name are the target's, not
    # this interpreter's.
    suffix=".cpython-314-$arch-linux-gnu.so"
    _PYTHON_HOST_PLATFORM="linux-$arch" SETUPTOOLS_EXT_SUFFIX="$suffix" \
        "$py" -m pip wheel -q --no-build-isolation --no-deps -w dist/raw \
        -C build-dir="$root/build/wheel-$arch" -C cmake.args="--toolchain=$tools/toolchain.cmake" \
        -C cmake.define.Python_INCLUDE_DIR="$include" -C cmake.define.PYTHON_MODULE_EXTENSION="$suffix" \
        -C cmake.define.VELMOR_FAST_FLOAT_INCLUDE="$fast_float/usr/include" \
        -C cmake.define.VELMOR_CCACHE=OFF -C cmake.define.VELMOR_WERROR=ON "$sdist"
    # The listing is taken whole before it is searched: grep -q in a pipe exits at
    # the first match, and under pipefail the writer's broken pipe fails the step.
    listing=$("$py" -m zipfile -l dist/raw/*.whl)
    grep -q "_velmor_cpp$suffix" <<<"$listing" || {
        echo "[wheels] error: the $arch wheel has no _velmor_cpp$suffix" >&2; exit 1; }
    PATH="$root/.venv/bin:$PATH" "$py" -m auditwheel repair -w dist dist/raw/*.whl >"$tools/repair.log" 2>&1 || {
        cat "$tools/repair.log" >&2; exit 1; }
    rm -rf dist/raw
    wheel=$(ls dist/*"$arch".whl)
    log "$arch: $(basename "$wheel"), $(du -k "$wheel" | cut -f1) KiB, $(($(date +%s) - start)) s"
    PATH="$root/.venv/bin:$PATH" "$py" -m auditwheel show "$wheel" | tr -s ' \n' ' ' | sed 's/^/[wheels]   /'
    echo
done
ls -l dist
