#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UBSan, replays
# every saved input in fuzz/regressions/<target>/, then fuzzes each target for
# FUZZ_SECONDS (default 60), JOBS targets at a time (default 2).
#
#   FUZZ_TARGETS="fuzz_read fuzz_ops"  only these targets
#   FUZZ_SECONDS=0                     build and replay only
#   FUZZ_ARGS="-max_len=8192"          more libFuzzer flags
#
# The growing corpus is kept in build/fuzz/corpus/<target>, so later runs go on
# from where earlier ones stopped; a failing input is written to
# build/fuzz/findings/<target>/ and ends the run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-60}"
targets=(${FUZZ_TARGETS:-fuzz_read fuzz_chunks fuzz_read_vs_chunks fuzz_write_read fuzz_ops fuzz_large_ops})
cmake="$root/.venv/bin/cmake"
python="$root/.venv/bin/python"

log() { printf '[fuzz] %s\n' "$*"; }

cxx=$(bash scripts/setup-fuzz.sh)
"$cmake" -S . -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$root/.venv/bin/ninja" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_BUILD_PYTHON=OFF -DVELMOR_FUZZ=ON >/dev/null
"$cmake" --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"

rm -rf "$build/seeds" "$build/seeds-runs"
"$python" fuzz/make_seeds.py "$build/seeds" "$build/seeds-runs" >/dev/null
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

for t in "${targets[@]}"; do
    saved=("fuzz/regressions/$t"/*)
    if [ -e "${saved[0]}" ]; then
        log "$t: replaying ${#saved[@]} saved inputs"
        "$build/fuzz/$t" -runs=1 "${saved[@]}" >"$build/$t.replay.log" 2>&1 || {
            tail -n 40 "$build/$t.replay.log" >&2; log "$t: a saved input fails"; exit 1; }
    fi
done

[ "$seconds" -gt 0 ] || exit 0

# One target's campaign; its log ends with libFuzzer's final stats.
fuzz_one() {
    local t="$1" corpus="$build/corpus/$1" findings="$build/findings/$1"
    mkdir -p "$corpus" "$findings"
    local seeds="$build/seeds" per_input=20
    if [ "$t" = fuzz_large_ops ]; then seeds="$build/seeds-runs" per_input=120; fi
    "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout="$per_input" -print_final_stats=1 \
        -artifact_prefix="$findings/" ${FUZZ_ARGS:-} "$corpus" "$seeds" >"$build/$t.log" 2>&1
}

# JOBS targets at a time, each on a core of its own for its FUZZ_SECONDS.
parallel="${JOBS:-2}"
failed=()
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
    batch=("${targets[@]:i:parallel}")
    pids=()
    for t in "${batch[@]}"; do
        log "$t: fuzzing for ${seconds}s"
        fuzz_one "$t" &
        pids+=($!)
    done
    for k in "${!batch[@]}"; do
        t="${batch[$k]}"
        if wait "${pids[$k]}"; then
            log "$t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') executions, nothing found"
        else
            tail -n 60 "$build/$t.log" >&2
            log "$t: found a failing input, saved in $build/findings/$t/ (log: $build/$t.log)"
            failed+=("$t")
        fi
    done
    [ ${#failed[@]} -eq 0 ] || exit 1
done
