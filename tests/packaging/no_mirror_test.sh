#!/usr/bin/env bash
# Where the Debian mirror cannot be reached (here: a network namespace with only its
# loopback, as its launcher gives it) and no root is cached yet, a packaging test says so in
# one line and skips (exit 77) instead of failing with apt's errors.  Prints that line and
# the exit status for the test's pattern.
#
#   no_mirror_test.sh
set -uo pipefail
[ "$(id -u)" -eq 0 ] || {
    echo "packaging.SkipsWithoutTheMirror: skipped: needs root (debootstrap, chroot)"
    exit 77
}
PACKAGING_ROOT_CACHE=$(mktemp -d)
export PACKAGING_ROOT_CACHE
trap 'rm -rf "$PACKAGING_ROOT_CACHE"' EXIT
(
    test_name=packaging.SkipsWithoutTheMirror
    # shellcheck source=tests/packaging/lib.sh
    source "$(dirname "$0")/lib.sh"
    make_root "$PACKAGING_ROOT_CACHE/root"
)
echo "exit $?"
