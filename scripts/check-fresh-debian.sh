#!/usr/bin/env bash
# Runs the README's two commands in a fresh Debian system and shows what they changed.
#
#   sudo scripts/check-fresh-debian.sh SUITE DIR     (SUITE: bookworm, trixie, ...)
#
# DIR gets a debootstrap of SUITE from the archive this machine's apt already uses,
# then `make` (the one tool the README asks for) and a `git archive` of HEAD. The
# packages before and after `make demo` and `make test` are compared: new packages
# are listed, and any changed version, removed package or change under /etc/apt
# fails the check. Needs root and debootstrap; JOBS (default 2) and PIP_CERT are
# passed on.
set -euo pipefail
export LC_ALL=C

suite="${1:?usage: $0 SUITE DIR}"
dir="${2:?usage: $0 SUITE DIR}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
report="$dir.report"
mkdir -p "$report"

log() { printf '[check] %s\n' "$*"; }

uri=$(awk '/^URIs:/ { u=$2 } /^Suites:/ { if (u !~ /security/) { print u; exit } }' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$uri" ] || uri=$(awk '$1=="deb" && $2 !~ /security/ { print ($2 ~ /^\[/) ? $3 : $2; exit }' /etc/apt/sources.list)

if [ ! -x "$dir/usr/bin/apt-get" ]; then
    log "debootstrap $suite into $dir"
    debootstrap --arch=amd64 "$suite" "$dir" "$uri" >"$report/debootstrap.log" 2>&1
fi

mounted=()
cleanup() {
    for ((i=${#mounted[@]}-1; i>=0; i--)); do umount "${mounted[i]}" || true; done
}
trap cleanup EXIT
mount -t proc proc "$dir/proc"; mounted+=("$dir/proc")
mkdir -p "$dir/dev/shm"
mount -t tmpfs shm "$dir/dev/shm"; mounted+=("$dir/dev/shm")
mkdir -p "$dir/dev/pts"
mount -t devpts devpts "$dir/dev/pts"; mounted+=("$dir/dev/pts")
cp /etc/resolv.conf "$dir/etc/resolv.conf"

# A network that re-signs TLS needs the host's certificate list for pip, as on the host.
pip_cert=()
if [ -n "${PIP_CERT:-}" ] && [ -f "$PIP_CERT" ]; then
    cp "$PIP_CERT" "$dir/root/.host-pip-cert.pem"
    pip_cert=(PIP_CERT=/root/.host-pip-cert.pem)
fi

in_chroot() {
    chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb JOBS="${JOBS:-2}" "${pip_cert[@]}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
packages() { in_chroot dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' | sort; }
apt_tree() { (cd "$dir/etc/apt" && find . -type f -print0 | sort -z | xargs -0 -r sha1sum); }

packages >"$report/0-fresh.txt"
apt_tree >"$report/apt-before.txt"
if ! in_chroot sh -c 'command -v make' >/dev/null; then
    log "installing make, the README's prerequisite"
    in_chroot apt-get update -qq >/dev/null
    in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq make >/dev/null
fi
packages >"$report/1-before.txt"

rm -rf "$dir/root/velmor"
mkdir -p "$dir/root/velmor"
git -C "$root" archive HEAD | tar -x -C "$dir/root/velmor"

for target in demo test; do
    log "make $target"
    start=$(date +%s)
    in_chroot bash -c "cd /root/velmor && make $target" >"$report/make-$target.log" 2>&1 || {
        tail -n 30 "$report/make-$target.log"; log "make $target failed"; exit 1; }
    log "make $target took $(( $(date +%s) - start )) s"
done
tail -n 3 "$report/make-test.log"

packages >"$report/2-after.txt"
apt_tree >"$report/apt-after.txt"

# Same package, other version; package gone; package new.
join -a1 -a2 -e '-' -o 0,1.2,2.2 "$report/0-fresh.txt" "$report/2-after.txt" >"$report/joined.txt"
changed=$(awk '$2 != "-" && $3 != "-" && $2 != $3' "$report/joined.txt")
removed=$(awk '$3 == "-"' "$report/joined.txt")
added=$(awk '$2 == "-" { print $1, $3 }' "$report/joined.txt")
log "fresh system: $(wc -l <"$report/0-fresh.txt") packages; afterwards: $(wc -l <"$report/2-after.txt")"
log "new packages ($(printf '%s' "$added" | grep -c . || true)):"
printf '%s\n' "$added" | sed 's/^/    /'
status=0
if [ -n "$changed" ]; then log "CHANGED VERSIONS:"; printf '%s\n' "$changed" | sed 's/^/    /'; status=1; fi
if [ -n "$removed" ]; then log "REMOVED:"; printf '%s\n' "$removed" | sed 's/^/    /'; status=1; fi
if ! diff -u "$report/apt-before.txt" "$report/apt-after.txt"; then log "/etc/apt changed"; status=1; fi
[ "$status" -eq 0 ] && log "no installed package changed version, none was removed, /etc/apt is unchanged"
exit "$status"
