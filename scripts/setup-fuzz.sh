#!/usr/bin/env bash
# Prepare fuzzing: clang with its libFuzzer and sanitizer runtime, from the
# machine's own Debian suite. Only `make fuzz` needs this; prints the path of
# clang++ on its last line.
# Refuses to install when that would change the version of any installed package.
set -euo pipefail

log() { printf '[setup-fuzz] %s\n' "$*" >&2; }
die() { printf '[setup-fuzz] error: %s\n' "$*" >&2; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        die "root rights are needed to run: $*"; fi
}

# A clang++ that links -fsanitize=fuzzer and copes with the C++20 ranges of the
# system's standard library (clang 14 does not with libstdc++ 12), found by
# building a tiny target.
works() {
    local cxx="$1" dir
    command -v "$cxx" >/dev/null 2>&1 || return 1
    dir=$(mktemp -d)
    cat >"$dir/t.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <vector>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned> v(data, data + size);
    auto r = v | std::views::transform([](unsigned x) { return x + 1; });
    return static_cast<int>(std::ranges::distance(r)) & 0;
}
CPP
    "$cxx" -std=c++20 -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
    local rc=$?
    rm -rf "$dir"
    return $rc
}

if [ -n "${FUZZ_CXX:-}" ]; then
    works "$FUZZ_CXX" || die "FUZZ_CXX=$FUZZ_CXX cannot build libFuzzer targets"
    command -v "$FUZZ_CXX"
    exit 0
fi
for cxx in clang++-{21,20,19,18,17,16,15} clang++; do
    if works "$cxx"; then command -v "$cxx"; exit 0; fi
done

command -v apt-get >/dev/null 2>&1 || die "no clang++ with libFuzzer found and no apt-get to install one; set FUZZ_CXX"
apt_log="${TMPDIR:-/tmp}/velmor-setup-fuzz-apt.log"

# The newest clang of the suite that comes with its sanitizer runtime package
# (Debian 12 has clang-14 as its default clang, too old here, and clang-16 and
# clang-19 beside it).
has_candidate() { [[ "$(apt-cache policy "$1" 2>/dev/null)" == *"Candidate: "[0-9]* ]]; }
newest_clang() {
    local v
    for v in 21 20 19 18 17 16 15; do
        if has_candidate "clang-$v" && has_candidate "libclang-rt-$v-dev"; then echo "$v"; return; fi
    done
}
major=$(newest_clang)
if [ -z "$major" ]; then
    as_root apt-get update -qq >>"$apt_log" 2>&1 || log "apt-get update reported problems; continuing"
    major=$(newest_clang)
fi
[ -n "$major" ] || die "the Debian package lists hold no clang 15 or later with libclang-rt; set FUZZ_CXX to a clang++ with libFuzzer"
pkgs=("clang-$major" "libclang-rt-$major-dev")
# The 32-bit runtime that libclang-rt pulls in must match the installed C library;
# the security suite may hold a newer one that would upgrade it.
if libc=$(dpkg-query -W -f='${Version}' libc6 2>/dev/null) && [ -n "$libc" ]; then
    pkgs+=("libc6-i386=$libc")
fi

plan=$(apt-get -s install --no-install-recommends "${pkgs[@]}" 2>&1) || { printf '%s\n' "$plan" >&2; die "apt-get cannot install ${pkgs[*]}"; }
# "Inst name [old version] (new ...)" marks an upgrade of an installed package.
if upgrades=$(printf '%s\n' "$plan" | grep -E '^Inst [^ ]+ \[') ; then
    printf '%s\n' "$upgrades" >&2
    die "installing ${pkgs[*]} would upgrade installed packages; install clang by hand and set FUZZ_CXX"
fi
log "installing ${pkgs[*]}"
if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >>"$apt_log" 2>&1; then
    tail -n 40 "$apt_log" >&2
    die "apt-get install failed (full output in $apt_log)"
fi
works "clang++-$major" || die "clang++-$major was installed but cannot build libFuzzer targets"
command -v "clang++-$major"
