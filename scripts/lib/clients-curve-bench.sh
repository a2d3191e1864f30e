#!/usr/bin/env bash
# The peers' cost per client: dbServer's and PF_Manager's processor time per second and
# resident memory with 2, 4, 8 and 16 client PDs (the table's rows and EXTRA_CLIENTS=0, 2,
# 6, 14 of its spare rows), each count a whole deployment of scripts/run in a network
# namespace of its own for SECONDS, measured over its last SECONDS - 3 (the first 3 are its
# start).  Builds what is missing (build/clients-N; the count 2 uses BENCH_BUILD_DIR or
# build/bench, as it is).  Writes a Markdown table to standard output and to $1.
#
#   scripts/lib/clients-curve-bench.sh [TABLE [SECONDS]]   (root: the namespaces)
# CLIENTS_CURVE_EXTRA: the counts of spare rows to run (default "0 2 6 14").
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
table=${1:-$root/build/bench-report/clients-curve.md}
seconds=${2:-15}
say() { echo "bench: $*" >&2; }
fail() {
    echo "bench: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || fail "--clients-curve runs each deployment in a network namespace of its own: run it as root"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 6 ]; then fail "the curve's runs take at least 6 s each, not '$seconds'"; fi
command -v unshare >/dev/null || fail "unshare (util-linux) is missing: install it"

# build_for EXTRA: the build directory with EXTRA spare clients, built when missing.
build_for() {
    local extra=$1 dir pds
    if [ "$extra" = 0 ]; then dir=${BENCH_BUILD_DIR:-$root/build/bench}; else dir=$root/build/clients-$extra; fi
    if [ ! -f "$dir/build.ninja" ]; then
        say "configuring $dir (EXTRA_CLIENTS=$extra)"
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE= \
            -DEXTRA_CLIENTS="$extra" >/dev/null || fail "configuring $dir failed"
    fi
    pds=$(sed -n 's/^CLIENT_PDS=//p' "$dir/generated/common/deployment.env")
    local program missing=0
    for program in dbServer PF_Manager monitor $pds; do
        [ -x "$dir/bin/$program" ] || missing=1
    done
    if [ "$missing" = 1 ]; then
        say "building the peers and $(wc -w <<<"$pds") clients in $dir"
        # shellcheck disable=SC2086  # a list of targets
        cmake --build "$dir" --target dbServer PF_Manager monitor $pds >/dev/null || fail "the build in $dir failed"
    fi
    echo "$dir"
}
# descendants PID: the processes under PID, "pid name" a line.
descendants() {
    local child
    # shellcheck disable=SC2013  # the file is one line of pids
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child $(cat "/proc/$child/comm" 2>/dev/null)"
        descendants "$child"
    done
}
# cpu_ns PID: the processor time of PID's threads so far, in ns (their schedstat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.0f\n", ns}'; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

run=""
trap '[ -z "$run" ] || kill -TERM "$run" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
rows=()
mkdir -p "$(dirname "$table")"
for extra in ${CLIENTS_CURVE_EXTRA:-0 2 6 14}; do
    dir=$(build_for "$extra")
    clients=$((2 + extra))
    log=$(mktemp)
    # shellcheck disable=SC2016  # expanded by the namespace's shell
    RUN_BUILD_DIR=$dir unshare --net sh -c 'ip link set lo up && exec "$0" --seconds "$1"' \
        "$root/scripts/run" "$seconds" >"$log" 2>&1 &
    run=$!
    sleep 3
    db="" pf=""
    while read -r pid name; do
        case "$name" in
            dbServer) db=$pid ;;
            PF_Manager) pf=$pid ;;
        esac
    done < <(descendants "$run")
    if [ -z "$db" ] || [ -z "$pf" ]; then
        fail "with $clients clients the deployment did not run dbServer and PF_Manager after 3 s: $(tail -5 "$log")"
    fi
    t0=$EPOCHREALTIME db0=$(cpu_ns "$db") pf0=$(cpu_ns "$pf")
    sleep $((seconds - 4))
    t1=$EPOCHREALTIME db1=$(cpu_ns "$db") pf1=$(cpu_ns "$pf") db_rss=$(rss_kib "$db") pf_rss=$(rss_kib "$pf")
    answers=$(grep -c '| Response: [0-9]' "$log" || true)
    timeouts=$(grep -c '| Pluck request failed with errc = 5$' "$log" || true)
    wait "$run" || fail "with $clients clients scripts/run failed: $(tail -5 "$log")"
    run=""
    rows+=("$(awk -v c="$clients" -v t0="$t0" -v t1="$t1" -v d0="$db0" -v d1="$db1" \
        -v p0="$pf0" -v p1="$pf1" -v dr="$db_rss" -v pr="$pf_rss" -v a="$answers" -v to="$timeouts" 'BEGIN {
        dt = t1 - t0
        printf "| %d | %.1f | %.1f | %.1f | %.1f | %d | %d |", c, (d1 - d0) / 1e6 / dt, dr / 1024,
            (p1 - p0) / 1e6 / dt, pr / 1024, a, to }')")
    say "with $clients clients: ${rows[-1]}"
    rm -f "$log"
done
{
    echo "| clients | dbServer CPU (ms/s) | dbServer RSS (MiB) | PF_Manager CPU (ms/s) | PF_Manager RSS (MiB) | answers | time-outs |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo
    echo "Each row: one deployment of scripts/run for $seconds s in a network namespace of its own; processor time (every thread's, from its schedstat) over its last $((seconds - 4)) s, resident memory (VmRSS) at their end."
} | tee "$table"
