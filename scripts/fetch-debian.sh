#!/usr/bin/env bash
# Downloads Debian packages with everything they depend on, for any
# architecture, and unpacks them into a folder: never installed, so no package
# of the host changes. apt runs with a configuration of our own (its own
# sources, an empty status, its own cache) that knows only the one suite.
#
#   bash scripts/fetch-debian.sh SUITE ARCH DEST PACKAGE...
#
# SUITE may be "host" for the machine's own release. The archive is the one the
# host's apt sources name, so no host name is written here. Prints nothing but
# errors; apt's output goes to $TMPDIR/velmor-fetch-debian.log.
set -euo pipefail

suite="${1:?usage: $0 SUITE ARCH DEST PACKAGE...}"
arch="${2:?}"
dest="${3:?}"
shift 3
[ "$#" -gt 0 ] || { echo "fetch-debian: no packages named" >&2; exit 2; }

log_file="${TMPDIR:-/tmp}/velmor-fetch-debian.log"
die() { printf '[fetch-debian] error: %s\n' "$*" >&2; exit 1; }

command -v apt-get >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1 || die "needs a Debian system with apt"
if [ "$suite" = host ]; then
    suite=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
    [ -n "$suite" ] || die "the host's release has no code name in /etc/os-release"
fi

uri=""
if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
    uri=$(awk '
        /^URIs:/ { u=$2 }
        /^Suites:/ { if ($0 ~ /(bookworm|trixie|forky|sid|stable|testing|unstable)( |$)/ && u !~ /security/) { print u; exit } }
    ' /etc/apt/sources.list.d/*.sources)
fi
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $2 !~ /security/ && $2 ~ /debian/ { if ($2 ~ /^\[/) print $3; else print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$uri" ] || die "could not find the Debian archive URI in the apt sources"

keyring=""
for k in /usr/share/keyrings/debian-archive-keyring.gpg /usr/share/keyrings/debian-archive-keyring.pgp; do
    if [ -f "$k" ]; then keyring="$k"; break; fi
done
[ -n "$keyring" ] || die "the Debian archive keyring is missing (package debian-archive-keyring)"

work="$dest.work"
rm -rf "$work"
mkdir -p "$work/etc/sources.list.d" "$work/state/lists/partial" "$work/cache/archives/partial"
: > "$work/state/status"
cat > "$work/etc/sources.list.d/one.sources" <<SRC
Types: deb
URIs: $uri
Suites: $suite
Components: main
Architectures: $arch
Signed-By: $keyring
Check-Valid-Until: no
SRC
cat > "$work/apt.conf" <<CONF
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$work/etc/sources.list.d";
Dir::Etc::preferences "/dev/null";
Dir::Etc::preferencesparts "/dev/null";
Dir::State "$work/state";
Dir::State::status "$work/state/status";
Dir::Cache "$work/cache";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Acquire::Check-Valid-Until "false";
APT::Install-Recommends "false";
APT::Get::Assume-Yes "true";
APT::Sandbox::User "root";
CONF
for cmd in "update" "install --download-only $*"; do
    # shellcheck disable=SC2086
    APT_CONFIG="$work/apt.conf" apt-get -qq $cmd >>"$log_file" 2>&1 || {
        tail -n 40 "$log_file" >&2; die "apt-get $cmd failed (full output in $log_file)"; }
done
mkdir -p "$work/root"
for deb in "$work"/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$work/root" || die "could not unpack $deb"
done
rm -rf "$dest"
mv "$work/root" "$dest"
rm -rf "$work"
