#!/usr/bin/env bash
# A test ended from outside while the deployment's programs run leaves none of them
# running.  Starts TEST_PROGRAM (a test that runs them, GTEST_FILTER) the way ctest
# does, under LAUNCHER... and from a stand-in for ctest, waits until dbServer and
# PF_Manager run under it, then ends it as HOW says:
#   ctest-KILL*  SIGKILL to the stand-in for ctest (a CI job killed; ctest cannot clean up)
#   test-TERM    SIGTERM to the test (Ctrl-C, a CI time-out that asks first)
#   test-KILL    SIGKILL to the test (ctest's own time-out)
# and checks that within 5 s nothing it started runs any more.
#
#   interrupted_test.sh HOW TEST_PROGRAM GTEST_FILTER LAUNCHER...
set -euo pipefail
how=$1 program=$2 filter=$3
shift 3
say() { echo "e2e.Interrupted.$how: $*"; }
fail() {
    say "FAILED: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || {
    say "skipped: needs root (the launcher's namespaces end a test's programs with it)"
    exit 77
}

# descendants PID: "pid name" of every process under PID, zombies aside.
descendants() {
    ps -e -o pid=,ppid=,stat=,comm= | awk -v top="$1" '
        { parent[$1] = $2; state[$1] = $3; name[$1] = $4; order[NR] = $1 }
        END {
            under[top] = 1
            for (changed = 1; changed;) {
                changed = 0
                for (i = 1; i <= NR; i++) {
                    p = order[i]
                    if (!(p in under) && (parent[p] in under)) { under[p] = 1; changed = 1 }
                }
            }
            for (p in under) if (p != top && state[p] !~ /^Z/) print p, name[p]
        }'
}
# The program of each pid: its executable's name (a client's process shows its start-up
# thread's name).
programs_of() {
    local pid _
    while read -r pid _; do
        basename "$(readlink "/proc/$pid/exe" 2>/dev/null)" 2>/dev/null || true
    done | sort -u | paste -sd' '
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The stand-in for ctest: runs the test as its child and dies with this script.
setpriv --pdeathsig KILL bash -c '"$@" >"'"$log"'" 2>&1 & wait' stand-in \
    "$@" "$program" --gtest_filter="$filter" &
ctest=$!
found=""
for ((i = 0; i < 600; i++)); do
    found=$(descendants "$ctest" | programs_of)
    [[ " $found " == *" dbServer "* && " $found " == *" PF_Manager "* ]] && break
    kill -0 "$ctest" 2>/dev/null || fail "the test ended before its programs ran: $(tail -20 "$log")"
    sleep 0.1
done
[[ " $found " == *" dbServer "* ]] || fail "no dbServer under the test after 60 s: $(tail -20 "$log")"
mapfile -t started < <(descendants "$ctest")
test_pid=$(ps -o pid= --ppid "$ctest" | head -1 | tr -d ' ')
case "$how" in
    ctest-KILL*) kill -KILL "$ctest" ;;
    test-TERM) kill -TERM "$test_pid" ;;
    test-KILL) kill -KILL "$test_pid" ;;
    *) fail "unknown way '$how'" ;;
esac
say "$how while running: $found"
left=()
for ((i = 0; i < 50; i++)); do
    left=()
    for entry in "${started[@]}"; do
        pid=${entry%% *}
        state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
        [ -n "$state" ] && [[ "$state" != Z* ]] && left+=("$entry")
    done
    [ ${#left[@]} -eq 0 ] && break
    sleep 0.1
done
if [ ${#left[@]} -gt 0 ]; then
    names=$(printf '%s\n' "${left[@]}" | programs_of)
    for entry in "${left[@]}"; do
        kill -KILL "${entry%% *}" 2>/dev/null || true
    done
    fail "still running 5 s after $how: ${left[*]} ($names)"
fi
say "nothing of the ${#started[@]} processes it started runs any more"
