#!/usr/bin/env bash
# An edit of the deployment table reaches an existing build at its next build, and configure
# names it; an override (-D at configure) is named too, and -U returns to the table.  Works on
# a copy of the source tree, configured only (nothing is compiled).
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "table_edit_test: $*" >&2
    exit 1
}
mkdir "$tmp/src"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$tmp/src" -xf -
env_file=$tmp/build/generated/common/deployment.env
tick() { sed -n 's/^CLIENT_TICK_PERIODS_MS=//p' "$env_file"; }
# every client's Tick period is $1 (one word per client row)
ticks_are() { [ -n "$(tick)" ] && [ -z "$(tick | tr ' ' '\n' | grep -vx "$1")" ]; }
ports() { sed -n 's/^PORTS=//p' "$env_file"; }

cmake -S "$tmp/src" -B "$tmp/build" -G Ninja >"$tmp/configure.log" 2>&1 ||
    fail "the first configure failed: $(tail -5 "$tmp/configure.log")"
table_tick=$(sed -n 's/^ *"TICK_PERIOD_MS|\([0-9]*\)|.*/\1/p' "$tmp/src/cmake/Deployment.cmake")
[ -n "$table_tick" ] || fail "no TICK_PERIOD_MS row in the table"
ticks_are "$table_tick" || fail "deployment.env says '$(tick)', the table $table_tick"
grep -q 'deployment:' "$tmp/configure.log" && fail "configure named a change where there is none"

# The table edited: the next build configures again and every consumer follows.
new_tick=$((table_tick + 7))
sed -i "s/\"TICK_PERIOD_MS|$table_tick|/\"TICK_PERIOD_MS|$new_tick|/; s/\"BASE_PORT|60000|/\"BASE_PORT|50000|/" \
    "$tmp/src/cmake/Deployment.cmake"
ninja -C "$tmp/build" build.ninja >"$tmp/rebuild.log" 2>&1 || fail "reconfigure failed: $(tail -5 "$tmp/rebuild.log")"
ticks_are "$new_tick" || fail "after the edit deployment.env says '$(tick)', not $new_tick"
case " $(ports) " in *" 50000 "*) ;; *) fail "after the edit the ports are '$(ports)'" ;; esac
grep -q "TICK_PERIOD_MS = $new_tick;" -r "$tmp/build/generated/pdBravo" ||
    fail "pdBravo's constants do not say $new_tick"
grep -q "deployment: TICK_PERIOD_MS is now $new_tick ($table_tick at the last configure)" "$tmp/rebuild.log" ||
    fail "the reconfigure did not name the change: $(grep deployment: "$tmp/rebuild.log")"

# An override is named with its source; -U returns to the table.
cmake -S "$tmp/src" -B "$tmp/build" -DTICK_PERIOD_MS=90 >"$tmp/override.log" 2>&1 || fail "configure with -D failed"
grep -q "deployment: TICK_PERIOD_MS is 90, not the table's $new_tick: set by -DTICK_PERIOD_MS" "$tmp/override.log" ||
    fail "the override was not named: $(grep deployment: "$tmp/override.log")"
ticks_are 90 || fail "with -DTICK_PERIOD_MS=90 deployment.env says '$(tick)'"
cmake -S "$tmp/src" -B "$tmp/build" -UTICK_PERIOD_MS >"$tmp/back.log" 2>&1 || fail "configure with -U failed"
ticks_are "$new_tick" || fail "after -U deployment.env says '$(tick)', not the table's $new_tick"
echo "table_edit_test: an edit of the table and an override each reached deployment.env and were named"
