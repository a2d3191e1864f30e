# shellcheck shell=bash
# Shared by the packaging tests (sourced): minimal Debian roots with the packages installed
# by apt, and the programs started the way their units start them.
#   PACKAGING_ROOT_CACHE  where the debootstrapped roots are cached (default
#                         /var/cache/ecoa-client-pds-test-roots)
: "${test_name:?set by the test that sources this}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root_cache=${PACKAGING_ROOT_CACHE:-/var/cache/ecoa-client-pds-test-roots}
# What apt fetches for the packages beyond a minimal root; kept in the cached root, so that
# installing downloads nothing.  A package that needs more still installs (apt fetches it).
prefetched="libsqlite3-0 libcap2-bin"

say() { echo "$test_name: $*"; }
fail() {
    echo "$test_name: FAILED: $*" >&2
    exit 1
}
skip() {
    echo "$test_name: skipped: $*"
    exit 77
}

need_root_and() {
    local tool
    [ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, network namespaces)"
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "no $tool: run scripts/install-deps"
    done
}

# make_root DIR [INCLUDES]: a fresh minimal Debian root in DIR; skipped where the Debian
# mirror it needs cannot be reached (debian-root.sh says so and exits 77).
make_root() {
    local started=$SECONDS rc=0 out
    out=$("$here/debian-root.sh" "$1" "$root_cache" "${2:-}" "$prefetched") || rc=$?
    [ "$rc" -ne 77 ] || skip "${out##*$'\n'}"
    [ -z "$out" ] || echo "$out"
    [ "$rc" -eq 0 ] || fail "no Debian root in $1 (see above)"
    say "root $1 ready in $((SECONDS - started)) s"
}

# install_debs ROOT DEB...: installs the packages with apt inside ROOT, dependencies from
# Debian's packages; a DEB that is no file is the name of a Debian package.
install_debs() {
    local root=$1 deb args=()
    shift
    mkdir -p "$root/tmp/debs"
    for deb; do
        if [ ! -f "$deb" ]; then
            args+=("$deb")
            continue
        fi
        cp "$deb" "$root/tmp/debs/"
        args+=("/tmp/debs/$(basename "$deb")")
    done
    # From /: apt takes the package paths against the working directory.
    if ! (cd / && DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q \
        --no-install-recommends "${args[@]}") >"$root/tmp/apt.log" 2>&1; then
        local why
        why=$(grep -Em1 'Temporary failure resolving|Could not resolve|Failed to fetch|Network is unreachable|Unable to connect|Could not connect' "$root/tmp/apt.log") &&
            skip "the Debian mirror is unreachable from here, and apt needs it for the packages' dependencies: $why"
        fail "apt-get install in $root failed: $(tail -20 "$root/tmp/apt.log")"
    fi
    say "apt installed: $(awk '/^The following NEW/ { on = 1; next } on && /^  / { printf "%s", $0; next } { on = 0 }' "$root/tmp/apt.log");$(grep -m1 '^Need to get' "$root/tmp/apt.log" | sed 's/^Need to get/ to download:/')"
}

# The one package of DIR whose name starts with PREFIX.
deb_of() {
    local f
    for f in "$1/$2"*.deb; do
        [ -f "$f" ] && echo "$f" && return
    done
    fail "no $2*.deb in $1: the packages were not built (packaging.BuildPackages)"
}

# unit_value ROOT UNIT KEY: the unit's values of KEY, one a line, as installed in ROOT.
unit_value() {
    local file
    file=$(chroot "$1" sh -c "ls /usr/lib/systemd/system/$2 /lib/systemd/system/$2 2>/dev/null | head -1")
    [ -n "$file" ] || fail "no unit $2 installed in $1"
    sed -n "s/^$3=//p" "$1$file"
}

# run_unit ROOT UNIT NETNS LOG: starts the unit's ExecStart line as its user, with its
# Environment=, EnvironmentFile=, StateDirectory=, WorkingDirectory= and
# AmbientCapabilities= (no installed file carries a capability), chrooted into ROOT,
# in network namespace NETNS, output to LOG; the program's pid is in $!.  The line is taken
# word for word; systemd's ${VAR} (one word) and $VAR (split at spaces) are the shell's
# "${VAR}" and $VAR.
run_unit() {
    local root=$1 unit=$2 ns=$3 log=$4 user exec env envfile state wd script caps cap as_user
    user=$(unit_value "$root" "$unit" User)
    exec=$(unit_value "$root" "$unit" ExecStart)
    if [ -z "$user" ] || [ -z "$exec" ]; then
        fail "$unit has no User= or ExecStart="
    fi
    env=$(unit_value "$root" "$unit" Environment)
    envfile=$(unit_value "$root" "$unit" EnvironmentFile)
    state=$(unit_value "$root" "$unit" StateDirectory)
    wd=$(unit_value "$root" "$unit" WorkingDirectory)
    caps=""
    for cap in $(unit_value "$root" "$unit" AmbientCapabilities); do
        cap=${cap#CAP_}
        caps+=${caps:+,}+${cap,,}
    done
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups)
    [ -z "$caps" ] || as_user+=(--inh-caps="$caps" --ambient-caps="$caps")
    if [ -n "$state" ]; then
        chroot "$root" install -d -o "$user" -g "$user" -m 0700 "/var/lib/$state"
    fi
    # shellcheck disable=SC2001  # a regular expression
    exec=$(sed 's/\${\([A-Za-z_][A-Za-z0-9_]*\)}/"${\1}"/g' <<<"$exec")
    script="set -a; ${env:+$env;} ${envfile:+. ${envfile#-};} set +a; cd ${wd:-/}; exec $exec"
    say "$unit in $ns as $user${caps:+ with $caps}: $exec"
    ip netns exec "$ns" chroot "$root" "${as_user[@]}" -- /bin/sh -c "$script" >"$log" 2>&1 &
}

# wait_for_line FILE PATTERN SECONDS: true once a line of FILE matches PATTERN.
wait_for_line() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# stop_pids PID...: SIGTERM, then SIGKILL for what is left after 3 s; reaps them.
stop_pids() {
    local pid i alive
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    for ((i = 0; i < 30; i++)); do
        alive=0
        for pid; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        [ "$alive" -eq 0 ] && break
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
    wait "$@" 2>/dev/null || true
}
