#!/usr/bin/env bash
# Prepare a development environment: a Python 3.14 interpreter with headers,
# the native build tools (g++, GoogleTest, ccache), and a virtual environment
# in .venv with the build and test dependencies.
# Idempotent: on a ready machine it only rebuilds what changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
venv="$root/.venv"

log() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

apt_log="${TMPDIR:-/tmp}/velmor-setup-apt.log"

# Runs an apt command quietly; its output is shown only when it fails.
apt_quiet() {
    if ! as_root env DEBIAN_FRONTEND=noninteractive "$@" >>"$apt_log" 2>&1; then
        tail -n 40 "$apt_log" >&2
        die "'$*' failed (full output in $apt_log)"
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
        die "root rights are needed to run: $*"; fi
}

has_py314() {
    local py="$1"
    command -v "$py" >/dev/null 2>&1 || return 1
    "$py" - <<'PY' >/dev/null 2>&1 || return 1
import sys, sysconfig, os
assert sys.version_info[:2] == (3, 14)
inc = sysconfig.get_paths()["include"]
assert os.path.exists(os.path.join(inc, "Python.h"))
import venv, ensurepip
PY
}

apt_updated=0
apt_update() {
    if [ "$apt_updated" -eq 0 ]; then
        # Third-party sources configured on some machines may be unreachable; the
        # Debian lists are what matter here.
        as_root apt-get update -qq >>"$apt_log" 2>&1 || log "apt-get update reported problems; continuing"
        apt_updated=1
    fi
}

# The archive URI of the machine's own Debian source, so no host is hard-coded.
debian_uri() {
    local uri=""
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        uri=$(awk '
            /^URIs:/ { u=$2 }
            /^Suites:/ { if ($0 ~ /(bookworm|trixie|sid|stable|testing|unstable)( |$)/ && u !~ /security/) { print u; exit } }
        ' /etc/apt/sources.list.d/*.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1=="deb" && $2 !~ /security/ && $2 ~ /debian/ { if ($2 ~ /^\[/) print $3; else print $2; exit }' /etc/apt/sources.list)
    fi
    printf '%s' "$uri"
}

install_python314() {
    command -v apt-get >/dev/null 2>&1 && [ -f /etc/debian_version ] || \
        die "Python 3.14 with development headers was not found and this is not a Debian system with apt. Install Python 3.14 (with headers and venv) and run again with PYTHON=/path/to/python3.14."
    local uri
    uri=$(debian_uri)
    [ -n "$uri" ] || die "could not find the Debian archive URI in the apt sources; install Python 3.14 by hand and set PYTHON"
    log "installing Python 3.14 from Debian unstable (archive: configured Debian source)"
    if [ ! -f /etc/apt/sources.list.d/velmor-sid.sources ]; then
        as_root tee /etc/apt/sources.list.d/velmor-sid.sources >/dev/null <<SRC
Types: deb
URIs: $uri
Suites: sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no
SRC
        as_root tee /etc/apt/preferences.d/velmor-sid.pref >/dev/null <<'PREF'
Package: *
Pin: release n=sid
Pin-Priority: 100
PREF
        apt_updated=0
    fi
    apt_update
    apt_quiet apt-get install -y -qq -t sid \
        -o Dpkg::Options::=--force-overwrite \
        python3.14 python3.14-dev python3.14-venv python3-pip-whl
}

# 1. Interpreter.
PY="${PYTHON:-}"
if [ -n "$PY" ]; then
    has_py314 "$PY" || die "PYTHON=$PY is not a Python 3.14 with headers and venv"
elif has_py314 python3.14; then
    PY=python3.14
elif has_py314 /usr/bin/python3.14; then
    PY=/usr/bin/python3.14
else
    install_python314
    has_py314 /usr/bin/python3.14 || die "Python 3.14 installation did not provide headers and venv"
    PY=/usr/bin/python3.14
fi
log "interpreter: $("$PY" -c 'import sys; print(sys.executable, sys.version.split()[0])')"

# 2. Native tools: compiler, GoogleTest, ninja.
need_pkgs=()
command -v g++ >/dev/null 2>&1 || need_pkgs+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need_pkgs+=(libgtest-dev)
command -v ccache >/dev/null 2>&1 || need_pkgs+=(ccache)
if [ "${#need_pkgs[@]}" -gt 0 ]; then
    command -v apt-get >/dev/null 2>&1 || die "missing: ${need_pkgs[*]} (no apt-get to install them)"
    log "installing ${need_pkgs[*]}"
    apt_update
    apt_quiet apt-get install -y -qq "${need_pkgs[@]}"
fi

# 3. Virtual environment with build and test dependencies.
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; assert sys.version_info[:2]==(3,14)' 2>/dev/null; then
    rm -rf "$venv"
    log "creating $venv"
    "$PY" -m venv "$venv"
fi
stamp="$venv/.deps-stamp"
want=$(cat pyproject.toml scripts/setup.sh | sha1sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    log "installing Python dependencies"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" "pybind11>=3,<4" cmake ninja numpy pytest hypothesis
    echo "$want" > "$stamp"
fi
log "ready"
