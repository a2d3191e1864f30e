#!/usr/bin/env bash
# dbServer's answer time and processor time per request on each engine, in one run: the
# engine alone and the UDP round trip to the server loop, on SQLite and on a PostgreSQL
# server that this script starts (scripts/lib/postgres.sh) and stops.  The deployment's
# table size on both.  Writes the rows as Markdown to standard output, and the raw JSON to
# $1 (default build/bench-report/dbserver-engines.json).
#
#   scripts/lib/dbserver-engines-bench.sh [JSON]   (BENCH_BUILD_DIR: build with bench_dbserver)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
json=${1:-$root/build/bench-report/dbserver-engines.json}
say() { echo "bench: $*" >&2; }
fail() {
    echo "bench: $*" >&2
    exit 1
}

# shellcheck source=scripts/lib/postgres.sh
source "$root/scripts/lib/postgres.sh"
if [ ! -x "$build/bench/bench_dbserver" ]; then
    say "building bench_dbserver in $build"
    [ -f "$build/build.ninja" ] ||
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE= >/dev/null
    cmake --build "$build" --target bench_dbserver >/dev/null || fail "the build of bench_dbserver failed"
fi
pg=$(postgres_folder) || fail "cannot make a folder for the PostgreSQL server"
trap 'postgres_stop "$pg"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
say "starting a PostgreSQL server in $pg"
POSTGRES_TIED=1 postgres_start "$pg" || fail "the PostgreSQL server did not start"
mkdir -p "$(dirname "$json")"
say "measuring SQLite and PostgreSQL, 2000 requests each (the PostgreSQL seed takes a second)"
DBSERVER_BENCH_DSN=$(postgres_dsn "$pg" dbserver_reader) \
    DBSERVER_BENCH_SEED_DSN=$(postgres_dsn "$pg" dbserver_owner) \
    "$build/bench/bench_dbserver" --benchmark_filter='QueryEngine/wal|PgQueryEngine|UdpRoundTrip' \
    --benchmark_out="$json" --benchmark_out_format=json >&2 || fail "bench_dbserver failed"
/usr/bin/python3 - "$json" <<'PY'
import json, sys
rows = {b["name"].removesuffix("/iterations:2000"): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
print("| dbServer request | engine | median µs | p99 µs | dbServer CPU µs/request |")
print("|---|---|---:|---:|---:|")
for what, sqlite, pg in (("engine alone", "BM_QueryEngine/wal", "BM_PgQueryEngine"),
                         ("UDP round trip", "BM_UdpRoundTrip", "BM_PgUdpRoundTrip")):
    for engine, name in (("SQLite", sqlite), ("PostgreSQL", pg)):
        b = rows.get(name)
        if b:
            print(f"| {what} | {engine} | {b['median_us']:.1f} | {b['p99_us']:.1f} | {b['cpu_us']:.1f} |")
PY
