#!/usr/bin/env bash
# Makes a minimal Debian root (debootstrap --variant=minbase) in folder DIR, from a tarball
# cached under CACHE so that a second run downloads nothing.  The cache key is the suite,
# the mirror, the packages included and the packages pre-fetched: another list makes
# another tarball.  The cached root has its package lists updated and the pre-fetched
# packages in apt's archive folder, so that `apt-get install ./x.deb` in it resolves every
# dependency from Debian's packages without going to the mirror again.
#
#   debian-root.sh DIR CACHE "INCLUDES" "PREFETCH"
#
# The mirror is the first Debian one of this host's apt configuration.  A tarball unused
# for 30 days is removed.  Needs root.  Where the root must be made and the mirror cannot be
# reached, it says so in one line and exits 77 (the callers skip).
set -euo pipefail

dir=$1 cache=$2 includes=${3:-} prefetch=${4:-}
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

say() { echo "debian-root: $*"; }
fail() {
    echo "debian-root: $*" >&2
    exit 1
}
# What apt and debootstrap print when the network, not the mirror's content, failed them.
offline_pattern='Temporary failure resolving|Could not resolve|Failed to fetch|Network is unreachable|Unable to connect|Connection timed out|Connection refused|Could not connect|No route to host'
unreachable() {
    echo "the Debian mirror $url is unreachable from here ($1): no Debian root can be made"
    exit 77
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || fail "no debootstrap: run scripts/install-deps"

# The mirror: a deb822 URIs line or a one-line "deb URL suite" entry, Debian's main archive.
mirror() {
    local f url
    for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        url=$(awk -v suite="$suite" '
            /^URIs:/ { uris = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uris !~ /security/) { print uris; exit } }
            /^deb / { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) u = $i; else if ($i == suite && u !~ /security/) { print u; exit } }
        ' "$f")
        if [ -n "$url" ]; then
            echo "$url"
            return
        fi
    done
    fail "no Debian mirror for $suite in /etc/apt/sources.list(.d): add one"
}

url=$(mirror)
key=$(printf '%s\n' "$suite" "$url" "$includes" "$prefetch" | sha256sum | cut -c1-16)
tarball=$cache/$suite-minbase-$key.tar
mkdir -p "$cache/debs" "$dir"

make_root() {
    local tmp
    tmp=$(mktemp -d "$cache/make.XXXXXX")
    # shellcheck disable=SC2064  # the folder is known now
    trap "rm -rf '$tmp'" EXIT
    local why
    if ! why=$(curl -sS --max-time 20 -o /dev/null "$url/dists/$suite/Release" 2>&1); then
        unreachable "${why#curl: }"
    fi
    say "debootstrap $suite from $url${includes:+ with $includes} (once; cached in $tarball)"
    if ! debootstrap --variant=minbase ${includes:+--include="$includes"} \
        --cache-dir="$cache/debs" "$suite" "$tmp/root" "$url" >"$tmp/log" 2>&1; then
        why=$(grep -Em1 "$offline_pattern" "$tmp/log") && unreachable "debootstrap: $why"
        fail "debootstrap failed; its log: $(tail -5 "$tmp/log")"
    fi
    cp /etc/resolv.conf "$tmp/root/etc/resolv.conf"
    # The same sources as the host's mirror, so that the root's apt resolves dependencies.
    echo "deb $url $suite main" >"$tmp/root/etc/apt/sources.list"
    if ! chroot "$tmp/root" apt-get update -qq >"$tmp/log" 2>&1; then
        why=$(grep -Em1 "$offline_pattern" "$tmp/log") && unreachable "apt-get update: $why"
        fail "apt-get update in the root failed: $(tail -5 "$tmp/log")"
    fi
    if [ -n "$prefetch" ]; then
        # shellcheck disable=SC2086  # a list of packages
        if ! chroot "$tmp/root" apt-get install -qq --download-only --no-install-recommends \
            $prefetch >"$tmp/log" 2>&1; then
            why=$(grep -Em1 "$offline_pattern" "$tmp/log") && unreachable "apt-get: $why"
            fail "fetching $prefetch failed: $(tail -5 "$tmp/log")"
        fi
    fi
    tar -C "$tmp/root" -cf "$tmp/root.tar" .
    mv "$tmp/root.tar" "$tarball"
    rm -rf "$tmp"
    trap - EXIT
}

# One maker at a time per cache; the others wait and then find the tarball.
exec 9>"$cache/.lock"
flock 9
[ -f "$tarball" ] || make_root
touch "$tarball" # in use: kept by the pruning below
# Roots of package lists no longer asked for, and makers that were killed, after 30 days.
find "$cache" -maxdepth 1 \( -name "*.tar" -o -name "make.*" \) -mtime +30 -exec rm -rf {} + || true
flock -u 9
tar -C "$dir" -xf "$tarball"
