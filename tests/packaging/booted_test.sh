#!/usr/bin/env bash
# The deployment under systemd: a minimal Debian root with systemd, the three packages (the
# clients' built for 127.0.0.1) installed by apt, booted with systemd-nspawn in a private
# network namespace.  Checks, in order: systemd-analyze verify is clean for every unit (and
# prints `systemd-analyze security` of each); the container reaches multi-user.target and
# allows SCHED_FIFO; ecoa.target starts every unit and both clients' answers reach the
# journal; the generator ecoa-placement put dbServer and each PD (every thread) on a CPU of
# its own, the highest first, and monitor and PF_Manager on the CPUs left; a PD killed with
# SIGKILL is restarted by its unit, answers again and keeps its CPU; a PD whose port is
# taken fails ("Bind failed") StartLimitBurst times and then stays failed; ECOA_CPUS=none
# in /etc/default/ecoa leaves every unit on all the container's CPUs.
#
#   booted_test.sh PACKAGES_DIR TMP_PARENT
set -euo pipefail
test_name=packaging.BootedUnderSystemd
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

debs=$1 tmp_parent=$2
need_root_and debootstrap chroot systemd-nspawn nsenter
# systemd-nspawn makes the mounts under / its own (MS_SLAVE on /): in a chroot whose root is
# no mount point (a sandbox made without binding the root onto itself) it cannot.
[ -n "$(awk '$5 == "/"' /proc/self/mountinfo)" ] ||
    skip "this test's root is no mount point (a chroot without its root bound onto itself: mount --bind ROOT ROOT before chroot), where systemd-nspawn cannot boot a container"

mkdir -p "$tmp_parent"
tmp=$(cd "$(mktemp -d "$tmp_parent/boot.XXXXXX")" && pwd)
root=$tmp/root
nspawn=""
init=""
# The container ends with its init (its PID namespace goes with it), then systemd-nspawn.
cleanup() {
    local i
    if [ -n "$nspawn" ]; then
        kill -TERM "$nspawn" 2>/dev/null || true # an orderly shutdown of the container
        for ((i = 0; i < 200; i++)); do
            kill -0 "$nspawn" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$nspawn" 2>/dev/null; then
            say "the container did not shut down in 20 s: killing it"
            [ -z "$init" ] || kill -KILL "$init" 2>/dev/null || true
            kill -KILL "$nspawn" 2>/dev/null || true
        fi
        wait "$nspawn" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

make_root "$root" systemd,systemd-sysv,dbus
install_debs "$root" "$(deb_of "$debs" ecoa-common_)" "$(deb_of "$debs" ecoa-peers_)" \
    "$(deb_of "$debs" ecoa-clients-127.0.0.1_)"

units=(ecoa.target)
mapfile -t -O 1 units < <(cd "$root/usr/lib/systemd/system" && ls ecoa-*.service)
[ ${#units[@]} -ge 6 ] || fail "only ${units[*]} installed"
if ! out=$(chroot "$root" systemd-analyze verify "${units[@]}" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
fi
say "systemd-analyze verify: clean for ${units[*]}"
for unit in "${units[@]:1}"; do
    say "systemd-analyze security: $(chroot "$root" systemd-analyze security --offline=true "$unit" 2>&1 |
        sed -n 's/^→ Overall exposure level for //p')"
done

## Boot.

started=$EPOCHREALTIME
systemd-nspawn --register=no --keep-unit --private-network --console=passive -D "$root" --boot \
    >"$tmp/nspawn.log" 2>&1 &
nspawn=$!
for ((i = 0; i < 100; i++)); do
    # shellcheck disable=SC2013  # the file is one line of pids
    for child in $(cat /proc/"$nspawn"/task/*/children 2>/dev/null); do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && init=$child
    done
    [ -n "$init" ] && break
    kill -0 "$nspawn" 2>/dev/null || fail "systemd-nspawn ended: $(tail -20 "$tmp/nspawn.log")"
    sleep 0.1
done
[ -n "$init" ] || fail "no init in the container after 10 s: $(tail -20 "$tmp/nspawn.log")"
# Its namespaces and its root: where this test runs chrooted (a CI sandbox), the container's
# mount namespace has the sandbox's root, not the container's, as its own.
in_ct() { nsenter -t "$init" -a -r -w "$@"; }
# Until its bus is up, systemctl cannot reach it; then it waits for the start-up's end.
for ((i = 0; i < 600; i++)); do
    state=$(timeout 60 nsenter -t "$init" -a -r -w systemctl is-system-running --wait 2>&1 || true)
    [[ "$state" == *"Failed to connect to bus"* ]] || break
    sleep 0.1
done
[[ "$state" =~ ^(running|degraded)$ ]] || fail "the container did not boot: '$state'; $(tail -20 "$tmp/nspawn.log")"
ms=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000))
say "booted to multi-user.target ($state) in $ms ms here; its own: $(in_ct systemd-analyze time 2>&1 | head -1)"
in_ct chrt -f 10 true || fail "SCHED_FIFO is not allowed in the container"

# journal_count UNIT PATTERN: lines of the unit's programs in the journal matching PATTERN.
journal_count() {
    in_ct journalctl --no-pager -o cat -u "$1" 2>/dev/null | grep -Ec "$2" || true
}
# wait_until SECONDS COMMAND...: true once COMMAND succeeds.
wait_until() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
answered() { [ "$(journal_count "$1" '^Response: [0-9]')" -gt "${2:-0}" ]; }
main_pid() { in_ct systemctl show -P MainPID "$1"; }

## The target starts everything; both clients answer in the journal.

in_ct systemctl start ecoa.target || fail "systemctl start ecoa.target failed"
mapfile -t clients < <(printf '%s\n' "${units[@]}" | grep '^ecoa-pd')
for unit in "${clients[@]}"; do
    wait_until 60 answered "$unit" ||
        fail "$unit: no answer in the journal: $(in_ct journalctl --no-pager -n 20 -u "$unit")"
    say "$unit answers in the journal: $(in_ct journalctl --no-pager -o cat -u "$unit" | grep -m1 '^Response: ')"
done
for unit in "${units[@]:1}"; do
    [ "$(in_ct systemctl is-active "$unit")" = active ] || fail "$unit is not active"
    [ "$(in_ct systemctl show -P User "$unit")" = ecoa ] || fail "$unit does not run as ecoa"
done
for unit in "${clients[@]}"; do
    [ "$(journal_count "$unit" 'runs without real-time scheduling')" = 0 ] ||
        fail "$unit runs without real-time scheduling: the unit's capability did not hold"
done
[ "$(journal_count ecoa-dbserver.service '^INFO - dbServer runs under SCHED_FIFO')" -ge 1 ] ||
    fail "dbServer runs without real-time scheduling: the unit's capability did not hold"

## The health check an operator runs: the monitor's console address from its unit.

console=$(in_ct systemctl show -P Environment ecoa-monitor.service | grep -o 'MONITOR_HTTP=[^ ]*')
console=${console#MONITOR_HTTP=}
[ -n "$console" ] || fail "ecoa-monitor.service sets no MONITOR_HTTP"
healthy() { in_ct runuser -u ecoa -- monitor --health "$console" >"$tmp/health.txt" 2>&1; }
wait_until 30 healthy || fail "monitor --health $console did not say up: $(cat "$tmp/health.txt")"
say "monitor --health $console: exit 0, $(head -c 200 "$tmp/health.txt")"

## CPU placement: dbServer and each PD on a CPU of its own, the others on the rest.

# cpus_of UNIT: the CPUs of the unit's main process, the same for each of its threads.
cpus_of() {
    local pid lists
    pid=$(main_pid "$1")
    [ "$pid" != 0 ] || fail "$1 has no main process"
    lists=$(in_ct sh -c "cat /proc/$pid/task/*/status" | sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' | sort -u)
    [ -n "$lists" ] || fail "$1: no threads of pid $pid"
    [ "$(echo "$lists" | wc -l)" = 1 ] || fail "$1: its threads run on different CPUs: $(echo "$lists" | paste -sd' ')"
    echo "$lists"
}
# expand LIST: "0-2,5" -> "0 1 2 5"
expand() {
    local part
    for part in ${1//,/ }; do
        seq "${part%-*}" "${part#*-}"
    done | paste -sd' '
}
all=$(in_ct sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/1/status)
read -r -a all_cpus <<<"$(expand "$all")"
own=(ecoa-dbserver.service "${clients[@]}")
taken=() seen=" " report=""
for unit in "${own[@]}"; do
    cpu=$(cpus_of "$unit")
    [[ "$cpu" =~ ^[0-9]+$ ]] || fail "$unit runs on CPUs $cpu, not on one of its own"
    if [ ${#all_cpus[@]} -ge ${#own[@]} ]; then
        [[ "$seen" != *" $cpu "* ]] || fail "$unit shares CPU $cpu with another of ${own[*]}"
    fi
    seen+="$cpu "
    taken+=("$cpu")
    report+="$unit on $cpu, "
done
highest=$(printf '%s\n' "${all_cpus[@]}" | sort -n | tail -1)
[ "${taken[0]}" = "$highest" ] || fail "dbServer runs on CPU ${taken[0]}, not on the highest of $all"
rest=()
for cpu in "${all_cpus[@]}"; do
    [[ "$seen" == *" $cpu "* ]] || rest+=("$cpu")
done
for unit in ecoa-monitor.service ecoa-pf-manager.service; do
    got=$(expand "$(cpus_of "$unit")")
    if [ ${#rest[@]} -gt 0 ]; then
        [ "$got" = "${rest[*]}" ] || fail "$unit runs on CPUs $got, not on the rest (${rest[*]})"
    else
        [ "$got" = "${all_cpus[*]}" ] || fail "$unit runs on CPUs $got, not on every CPU ($all)"
    fi
    report+="$unit on $(cpus_of "$unit"), "
done
say "CPU placement from the container's CPUs $all: ${report%, }"
# generator_line PATTERN: the generator's last line of this boot matching PATTERN.
generator_line() { in_ct journalctl -b --no-pager -o cat -t ecoa-placement | { grep -E "^$1" || true; } | tail -1; }
# A container has no kernel log for the generator's line at boot; a reload, with the
# journal up, writes the same choice there.
in_ct systemctl daemon-reload
line=$(generator_line 'CPU placement of the ECOA units')
[[ "$line" == *"ecoa-dbserver.service on CPU ${taken[0]}"* ]] ||
    fail "the journal does not say what the generator chose: '$line'"
say "the journal: $line"
if [ ${#all_cpus[@]} -lt ${#own[@]} ]; then
    line=$(generator_line "CPU placement: ${#own[@]} programs want a CPU of their own")
    [ -n "$line" ] || fail "the journal does not say that ${own[*]} share ${#all_cpus[@]} CPUs"
    say "the journal: $line"
fi

## SIGKILL: the unit brings the PD back, and it answers again.

victim=${clients[-1]}
old=$(main_pid "$victim")
answers=$(journal_count "$victim" '^Response: [0-9]')
in_ct /bin/sh -c "kill -KILL $old"
restarted() {
    local now
    now=$(main_pid "$victim")
    [ "$now" != 0 ] && [ "$now" != "$old" ] && [ "$(in_ct systemctl is-active "$victim")" = active ]
}
wait_until 30 restarted || fail "$victim was not restarted after SIGKILL of pid $old"
wait_until 30 answered "$victim" "$answers" || fail "$victim answers no more after its restart"
victim_cpu=${taken[-1]}
[ "$(cpus_of "$victim")" = "$victim_cpu" ] || fail "$victim restarted on CPUs $(cpus_of "$victim"), not on its CPU $victim_cpu"
say "$victim: pid $old killed with SIGKILL, restarted as pid $(main_pid "$victim") (NRestarts=$(in_ct systemctl show -P NRestarts "$victim")) on CPU $victim_cpu, answering again"

## A taken port: the unit fails StartLimitBurst times, then stays failed.

unit=${clients[0]}
program=$(unit_value "$root" "$unit" ExecStart)
burst=$(unit_value "$root" "$unit" StartLimitBurst)
in_ct systemctl stop "$unit"
in_ct systemctl reset-failed "$unit" # its start limit counts from here
in_ct systemd-run --quiet --unit=ecoa-port-holder --property=User=ecoa "$program" ||
    fail "could not start a second $program to hold its ports"
wait_until 30 answered ecoa-port-holder.service || fail "the port holder did not run"
in_ct systemctl start "$unit" || true
limit_hit() {
    [ "$(in_ct systemctl is-active "$unit")" = failed ] &&
        [ "$(journal_count "$unit" 'Start request repeated too quickly')" -ge 1 ]
}
wait_until 60 limit_hit || fail "$unit did not stop at its start limit: $(in_ct systemctl show -p Result -p ActiveState -p NRestarts "$unit")"
binds=$(journal_count "$unit" '^Bind failed$')
sleep 3 # no further start may come
[ "$(in_ct systemctl is-active "$unit")" = failed ] || fail "$unit is not failed"
[ "$(journal_count "$unit" '^Bind failed$')" = "$binds" ] || fail "$unit still restarts after its limit"
[ "$binds" = "$burst" ] || fail "$unit printed \"Bind failed\" $binds times, not StartLimitBurst=$burst"
in_ct systemctl stop ecoa-port-holder.service
say "$unit with its port taken: \"Bind failed\" $binds times, then failed at its start limit (NRestarts=$(in_ct systemctl show -P NRestarts "$unit")), no loop"

## ECOA_CPUS=none: every unit on all the container's CPUs, as the scheduler likes.

sed -i 's/^ECOA_CPUS=.*/ECOA_CPUS=none/' "$root/etc/default/ecoa"
grep -qx 'ECOA_CPUS=none' "$root/etc/default/ecoa" || fail "/etc/default/ecoa has no ECOA_CPUS= line"
in_ct systemctl daemon-reload
in_ct systemctl reset-failed
in_ct systemctl restart ecoa.target || fail "systemctl restart ecoa.target failed"
report=""
for unit in "${units[@]:1}"; do
    if [[ "$unit" == ecoa-pd* ]]; then
        answers=$(journal_count "$unit" '^Response: [0-9]')
        wait_until 60 answered "$unit" "$answers" || fail "$unit: no answer after ECOA_CPUS=none"
    fi
    got=$(cpus_of "$unit")
    [ "$got" = "$all" ] || fail "$unit runs on CPUs $got with ECOA_CPUS=none, not on every CPU ($all)"
    [ -z "$(in_ct systemctl show -P CPUAffinity "$unit")" ] || fail "$unit still has CPUAffinity= with ECOA_CPUS=none"
    report+="$unit on $got, "
done
say "ECOA_CPUS=none: ${report%, }"
line=$(generator_line 'CPU placement: none')
[ -n "$line" ] || fail "the journal does not say that ECOA_CPUS=none left the units unplaced"
say "the journal: $line"
