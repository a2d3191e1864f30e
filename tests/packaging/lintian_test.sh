#!/usr/bin/env bash
# The packages as Debian's checker sees them: lintian finds no error in any, and each
# program package declares the Debian libraries its programs link (dpkg-shlibdeps) and the
# tools of its maintainer scripts.
#
#   lintian_test.sh PACKAGES_DIR...
set -euo pipefail
test_name=packaging.Lintian
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"
command -v lintian >/dev/null || skip "no lintian: run scripts/install-deps"

debs=()
for dir; do
    debs+=("$dir"/*.deb)
done
[ ${#debs[@]} -ge 3 ] || fail "found ${#debs[@]} packages in $*, not the three of each build"
# Lintian warns against running as root; the packages are only read.
out=$(lintian --fail-on error --suppress-tags no-manual-page "${debs[@]}" 2>&1 | grep -v 'running with root privileges') ||
    fail "lintian reports errors: $out"
# shellcheck disable=SC2001  # a prefix on every line
[ -z "$out" ] || sed "s/^/$test_name: lintian: /" <<<"$out"

# depends DEB PACKAGE...: DEB's Depends names each PACKAGE.
depends() {
    local deb=$1 field p
    shift
    field=$(dpkg-deb -f "$deb" Depends)
    for p; do
        [[ ", $field," == *", $p"[\ ,]* ]] || fail "$(basename "$deb") does not depend on $p: $field"
    done
    say "$(basename "$deb"): Depends: $field"
}
for dir; do
    depends "$(deb_of "$dir" ecoa-peers_)" ecoa-common passwd libc6 libsqlite3-0 libstdc++6 libgcc-s1
    depends "$(deb_of "$dir" ecoa-clients-)" ecoa-common passwd libc6
done
say "no lintian error in ${#debs[@]} packages"
