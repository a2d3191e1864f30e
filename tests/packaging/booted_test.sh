#!/usr/bin/env bash
# The deployment under systemd: a minimal Debian root with systemd, the three packages (the
# clients' built for 127.0.0.1) installed by apt, booted with systemd-nspawn in a private
# network namespace.  Checks, in order: systemd-analyze verify is clean for every unit (and
# prints `systemd-analyze security` of each); the container reaches multi-user.target and
# allows SCHED_FIFO; ecoa.target starts every unit and both clients' answers reach the
# journal; every unit is of Type=notify, ready with a state line and a watchdog, the first
# start's journal has not one time-out, and each peer's process carries its program's name
# (its other threads names of their own); the generator ecoa-placement put dbServer and each
# PD (every thread) on a CPU of its own, the highest first, and monitor and PF_Manager on the
# CPUs left; a PD killed with SIGKILL is restarted by its unit, answers again and keeps its
# CPU; a PD stopped with SIGSTOP is restarted by its watchdog and answers again; a PD whose port is
# taken fails ("Bind failed") StartLimitBurst times and then stays failed; ECOA_CPUS=none
# in /etc/default/ecoa leaves every unit on all the container's CPUs.  Then the packages'
# life: no installed program carries a file capability; each unit runs as a user of its own,
# and a process of a client's user can neither signal dbServer nor open its database (nor
# see it in its unit's /proc); an edit of /etc/default/ecoa takes effect by the restart the
# docs name; a reinstall and an upgrade (UPGRADE_DIR: the same packages at a higher
# version) restart every unit that ran, so that none runs a deleted program; a purge leaves
# no unit, link or ghost target, and a later install starts nothing.
#
#   booted_test.sh PACKAGES_DIR TMP_PARENT UPGRADE_DIR
set -euo pipefail
test_name=packaging.BootedUnderSystemd
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

debs=$1 tmp_parent=$2 upgrade_debs=$3
need_root_and debootstrap chroot systemd-nspawn nsenter getcap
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
package_set=(ecoa-common_ ecoa-peers_ ecoa-clients-127.0.0.1_)
install_debs "$root" "$(deb_of "$debs" ecoa-common_)" "$(deb_of "$debs" ecoa-peers_)" \
    "$(deb_of "$debs" ecoa-clients-127.0.0.1_)"

## No installed program carries a file capability (the units grant what each needs).

# file_capabilities: the installed files of the packages that carry one, one a line.
file_capabilities() {
    local files
    mapfile -t files < <(chroot "$root" dpkg-query -L ecoa-common ecoa-peers ecoa-clients-127.0.0.1 |
        while read -r f; do [ -f "$root$f" ] && [ ! -L "$root$f" ] && echo "$root$f"; done)
    getcap "${files[@]}" 2>/dev/null | sed "s|^$root||"
}
caps=$(file_capabilities)
[ -z "$caps" ] || fail "installed files carry file capabilities (any local user runs them with those): $(paste -sd';' <<<"$caps")"
say "no installed file of the packages carries a file capability"

units=(ecoa.target)
# The programs' units (ecoa-placement.service only hands the generator's lines to the
# journal, ecoa-cpu-latency.service sets sysfs files; ecoa-wg@.service, the link between
# two hosts, starts only with keys of a host).
mapfile -t -O 1 units < <(cd "$root/usr/lib/systemd/system" && printf '%s\n' ecoa-*.service |
    grep -vx 'ecoa-placement.service\|ecoa-cpu-latency.service\|ecoa-wg@.service')
[ ${#units[@]} -ge 6 ] || fail "only ${units[*]} installed"
if ! out=$(chroot "$root" systemd-analyze verify "${units[@]}" ecoa-placement.service ecoa-cpu-latency.service 2>&1) || [ -n "$out" ]; then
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
done
for unit in "${clients[@]}"; do
    [ "$(journal_count "$unit" 'runs without real-time scheduling')" = 0 ] ||
        fail "$unit runs without real-time scheduling: the unit's capability did not hold"
done
[ "$(journal_count ecoa-dbserver.service '^INFO - dbServer runs under SCHED_FIFO')" -ge 1 ] ||
    fail "dbServer runs without real-time scheduling: the unit's capability did not hold"

## Each program its own user: a client's user can neither signal dbServer nor open its files.

# The unit's user is named as the unit; its main process runs as it.
for unit in "${units[@]:1}"; do
    user=$(in_ct systemctl show -P User "$unit")
    [ "$user" = "${unit%.service}" ] || fail "$unit runs as '$user', not as its own user ${unit%.service}"
    owner=$(in_ct stat -c %U "/proc/$(main_pid "$unit")")
    [ "$owner" = "$user" ] || fail "$unit's main process runs as $owner, not as $user"
done
db_pid=$(main_pid ecoa-dbserver.service)
db_fd=$(in_ct find "/proc/$db_pid/fd" -lname '*/dbServer.db' | head -1)
[ -n "$db_fd" ] || fail "dbServer (pid $db_pid) holds no open dbServer.db"
for path in /var/lib/ecoa:700 /var/lib/ecoa/dbServer.db:600; do
    got=$(in_ct stat -c '%U %a' "${path%:*}")
    [ "$got" = "ecoa-dbserver ${path#*:}" ] || fail "${path%:*} is '$got', not ecoa-dbserver's alone (mode ${path#*:})"
done
client=${clients[0]}
client_user=$(in_ct systemctl show -P User "$client") client_pid=$(main_pid "$client")
# What a process of the client's user tries against dbServer; the same as root must work (the
# paths are right).  In "unit" the process runs in the client unit's own mount namespace
# (its /proc), in "host" in the container's.
# as USER COMMAND: sh -c COMMAND as USER (root: as is), without capabilities, where $enter says.
as() {
    if [ "$1" = root ]; then
        "${enter[@]}" sh -c "$2"
    else
        "${enter[@]}" setpriv --reuid="$1" --regid="$1" --init-groups -- sh -c "$2"
    fi
}
attacks=(
    "host|signal dbServer (SIGSTOP)|kill -0 $db_pid"
    "host|open dbServer's database through /proc|exec 3<>$db_fd"
    "host|open dbServer's database|exec 3</var/lib/ecoa/dbServer.db"
    "unit|see dbServer in its unit's /proc|test -e /proc/$db_pid"
)
could=() tried=()
for attack in "${attacks[@]}"; do
    IFS='|' read -r where what command <<<"$attack"
    tried+=("$what")
    enter=(in_ct)
    [ "$where" = host ] || enter=(in_ct nsenter -t "$client_pid" -m --)
    as root "$command" || fail "as root: '$command' failed: the check would prove nothing"
    if as "$client_user" "$command" 2>/dev/null; then
        could+=("$what")
    fi
done
[ ${#could[@]} -eq 0 ] || fail "a process of $client's user $client_user could: $(printf '%s; ' "${could[@]}")"
say "each unit runs as its own user; a process of $client_user cannot $(printf '%s, ' "${tried[@]}" | sed 's/, $//')"

## Ready, alive and named: every unit of Type=notify said it is ready and what it does;
## the first start had not one time-out; each peer's process carries its program's name.

for unit in "${units[@]:1}"; do
    [ "$(in_ct systemctl show -P Type "$unit")" = notify ] || fail "$unit is not of Type=notify"
    [ "$(in_ct systemctl show -P WatchdogUSec "$unit")" != 0 ] || fail "$unit has no watchdog"
    state=$(in_ct systemctl show -P StatusText "$unit")
    [ -n "$state" ] || fail "$unit said nothing of its state (STATUS=)"
    say "$unit: ready, watchdog $(in_ct systemctl show -P WatchdogUSec "$unit"), \"$state\""
done
# The PDs start once dbServer is ready: no request of theirs goes unanswered while it seeds.
# A time-out after the first answer is a stall of the host (a 10 ms bound), said, not failed.
sleep 5 # the first start's requests: a few seconds of them
for unit in "${clients[@]}"; do
    in_ct journalctl --no-pager -o cat -u "$unit" >"$tmp/first.txt"
    early=$(sed -n '/^Response: [0-9]/q; /^Pluck request failed with errc = 5$/p' "$tmp/first.txt" | wc -l)
    timeouts=$(grep -c '^Pluck request failed with errc = 5$' "$tmp/first.txt" || true)
    late=$(grep -c 'CAUGHT TIMER EXPIRED BUT RESPONSE ALREADY RECEIVED' "$tmp/first.txt" || true)
    answers=$(grep -c '^Response: [0-9]' "$tmp/first.txt" || true)
    [ "$early" = 0 ] || fail "$unit: $early time-out(s) before its first answer in the first start's journal: $(grep -m3 -B3 'errc = 5' "$tmp/first.txt")"
    say "$unit, first start: $answers answers, $timeouts time-outs ($early before the first answer), $late late expiries"
done
for unit in ecoa-monitor.service ecoa-pf-manager.service ecoa-dbserver.service; do
    program=$(basename "$(unit_value "$root" "$unit" ExecStart | cut -d' ' -f1)")
    pid=$(main_pid "$unit")
    names=$(in_ct sh -c "cat /proc/$pid/task/*/comm" | sort | uniq -c | awk '{ printf "%s%s x%s", s, $2, $1; s = ", " }')
    [ "$(in_ct cat "/proc/$pid/comm")" = "${program:0:15}" ] ||
        fail "$unit: its process shows as '$(in_ct cat "/proc/$pid/comm")', not $program"
    [ "$(in_ct sh -c "cat /proc/$pid/task/*/comm" | grep -cx "${program:0:15}")" = 1 ] ||
        fail "$unit: threads other than the main one carry the name $program: $names"
    say "$unit: process $program, threads $names"
done

## The health check an operator runs: the monitor's console address from its unit.

console=$(in_ct systemctl show -P Environment ecoa-monitor.service | grep -o 'MONITOR_HTTP=[^ ]*')
console=${console#MONITOR_HTTP=}
[ -n "$console" ] || fail "ecoa-monitor.service sets no MONITOR_HTTP"
healthy() { in_ct runuser -u nobody -- monitor --health "$console" >"$tmp/health.txt" 2>&1; }
wait_until 30 healthy || fail "monitor --health $console did not say up: $(cat "$tmp/health.txt")"
say "monitor --health $console: exit 0, $(head -c 200 "$tmp/health.txt")"

## CPU placement: dbServer and each PD on a CPU of its own, the others on the rest.

# cpus_of UNIT: the CPUs of the unit's main process, the same for each of its threads.
cpus_of() {
    local pid lists
    pid=$(main_pid "$1")
    [ "$pid" != 0 ] || fail "$1 has no main process: $(in_ct journalctl --no-pager -n 15 -u "$1")"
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
# At boot (a container has no kernel log that reaches the journal) ecoa-placement.service
# hands the generator's line on; at a reload, with the journal up, the generator writes it.
line=$(generator_line 'CPU placement of the ECOA units')
[[ "$line" == *"ecoa-dbserver.service on CPU ${taken[0]}"* ]] ||
    fail "the journal does not say at boot what the generator chose: '$line'; $(in_ct systemctl status --no-pager ecoa-placement.service 2>&1 | tail -5)"
say "the journal at boot: $line"
lines=$(in_ct journalctl -b --no-pager -o cat -t ecoa-placement | wc -l)
in_ct systemctl daemon-reload
said_again() { [ "$(in_ct journalctl -b --no-pager -o cat -t ecoa-placement | wc -l)" -gt "$lines" ]; }
wait_until 10 said_again || fail "the generator said nothing in the journal at a reload"
line=$(generator_line 'CPU placement of the ECOA units')
if [[ "$line" != *"ecoa-dbserver.service on CPU ${taken[0]}"* ]]; then
    fail "the journal does not say after a reload what the generator chose: '$line'"
fi
say "the journal after a reload: $line"
if [ ${#all_cpus[@]} -lt ${#own[@]} ]; then
    line=$(generator_line "CPU placement: ${#own[@]} programs want a CPU of their own")
    [ -n "$line" ] || fail "the journal does not say that ${own[*]} share ${#all_cpus[@]} CPUs"
    say "the journal: $line"
fi

## ECOA_CPU_LATENCY_US: the placed CPUs out of deep idle while ecoa.target runs, restored
## when it stops; empty (the default) changes nothing.

latency_said() { in_ct journalctl -b --no-pager -o cat -t ecoa-cpu-latency | tail -1; }
# latency_says PATTERN: the unit's last line matches PATTERN (the journal may lag a little).
# shellcheck disable=SC2053  # a pattern
latency_says() { [[ "$(latency_said)" == $1 ]]; }
qos_file() { echo "/sys/devices/system/cpu/cpu$1/power/pm_qos_resume_latency_us"; }
mapfile -t placed < <(printf '%s\n' "${taken[@]}" | sort -un)
[ "$(in_ct systemctl is-active ecoa-cpu-latency.service)" = active ] ||
    fail "ecoa-cpu-latency.service is not active with ECOA_CPU_LATENCY_US empty: $(latency_said)"
wait_until 10 latency_says 'CPU latency: off*' || fail "ecoa-cpu-latency.service did not say it is off: '$(latency_said)'"
declare -A qos_before=()
for cpu in "${placed[@]}"; do
    qos_before[$cpu]=$(in_ct cat "$(qos_file "$cpu")")
done
sed -i 's/^ECOA_CPU_LATENCY_US=.*/ECOA_CPU_LATENCY_US=0/' "$root/etc/default/ecoa"
grep -qx 'ECOA_CPU_LATENCY_US=0' "$root/etc/default/ecoa" || fail "/etc/default/ecoa has no ECOA_CPU_LATENCY_US= line"
in_ct systemctl restart ecoa.target || fail "systemctl restart ecoa.target failed"
if in_ct test -w "$(qos_file "${placed[0]}")"; then
    [ "$(in_ct systemctl is-active ecoa-cpu-latency.service)" = active ] ||
        fail "ecoa-cpu-latency.service failed with ECOA_CPU_LATENCY_US=0: $(latency_said)"
    for cpu in "${placed[@]}"; do
        got=$(in_ct cat "$(qos_file "$cpu")")
        [ "$got" = n/a ] || fail "CPU $cpu: $(qos_file "$cpu") reads '$got' with ECOA_CPU_LATENCY_US=0, not n/a"
    done
    wait_until 10 latency_says 'CPU latency: CPUs * kept out of idle states*' ||
        fail "ecoa-cpu-latency.service did not say what it set: '$(latency_said)'"
    say "ECOA_CPU_LATENCY_US=0: $(latency_said)"
    in_ct systemctl stop ecoa.target
    for cpu in "${placed[@]}"; do
        got=$(in_ct cat "$(qos_file "$cpu")")
        [ "$got" = "${qos_before[$cpu]}" ] || fail "CPU $cpu: $(qos_file "$cpu") reads '$got' after ecoa.target stopped, not its own '${qos_before[$cpu]}'"
    done
    wait_until 10 latency_says '*restored' || fail "ecoa-cpu-latency.service did not say it restored them: '$(latency_said)'"
    say "ecoa.target stopped: CPUs ${placed[*]} read their own values again; $(latency_said)"
else
    [ "$(in_ct systemctl is-active ecoa-cpu-latency.service)" = failed ] ||
        fail "ecoa-cpu-latency.service did not fail where it cannot write $(qos_file "${placed[0]}")"
    wait_until 10 latency_says "*no writable $(qos_file "${placed[0]}")*" ||
        fail "ecoa-cpu-latency.service did not say why it failed: '$(latency_said)'"
    say "skipped the check of the CPUs' PM QoS files: the container's /sys is read-only (the unit says: $(latency_said))"
fi
sed -i 's/^ECOA_CPU_LATENCY_US=.*/ECOA_CPU_LATENCY_US=/' "$root/etc/default/ecoa"
in_ct systemctl reset-failed
in_ct systemctl restart ecoa.target || fail "systemctl restart ecoa.target failed"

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

## SIGSTOP: a hung PD gives its watchdog no sign of life; the unit restarts it, it answers.

victim=${clients[0]}
old=$(main_pid "$victim")
answers=$(journal_count "$victim" '^Response: [0-9]')
watchdog=$(in_ct systemctl show -P WatchdogUSec "$victim")
stopped=$EPOCHREALTIME
in_ct /bin/sh -c "kill -STOP $old"
wait_until 60 restarted || fail "$victim was not restarted after SIGSTOP of pid $old: $(in_ct systemctl show -p Result -p ActiveState -p NRestarts "$victim")"
ms=$(((${EPOCHREALTIME/./} - ${stopped/./}) / 1000))
[ "$(journal_count "$victim" 'Watchdog timeout')" -ge 1 ] ||
    fail "$victim was restarted, but not by its watchdog: $(in_ct journalctl --no-pager -n 20 -u "$victim")"
wait_until 30 answered "$victim" "$answers" || fail "$victim answers no more after its restart"
say "$victim: pid $old stopped with SIGSTOP, restarted by its watchdog ($watchdog) as pid $(main_pid "$victim") $ms ms later, answering again"

## A taken port: the unit fails StartLimitBurst times, then stays failed.

unit=${clients[0]}
program=$(unit_value "$root" "$unit" ExecStart)
burst=$(unit_value "$root" "$unit" StartLimitBurst)
in_ct systemctl stop "$unit"
in_ct systemctl reset-failed "$unit" # its start limit counts from here
in_ct systemd-run --quiet --unit=ecoa-port-holder --property=User="$(unit_value "$root" "$unit" User)" "$program" ||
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

## The packages' life: a setting edited, a reinstall, an upgrade, a purge.

# An edit of /etc/default/ecoa takes effect by the restart INSTALL.md names.
sed -i 's/^MONITOR_OPTIONS=.*/MONITOR_OPTIONS=--summary 30/' "$root/etc/default/ecoa"
in_ct sh -c 'systemctl daemon-reload && systemctl restart ecoa.target' || fail "the restart INSTALL.md names failed"
monitor_command() { in_ct cat "/proc/$(main_pid ecoa-monitor.service)/cmdline" | tr '\0' ' '; }
monitor_runs_edit() { monitor_command | grep -q -- '--summary 30'; }
monitor_runs_edit || fail "monitor does not run with the edited MONITOR_OPTIONS after the restart: $(monitor_command)"
say "MONITOR_OPTIONS edited in /etc/default/ecoa: in force after systemctl daemon-reload && systemctl restart ecoa.target"
in_ct systemctl enable --quiet ecoa.target || fail "systemctl enable ecoa.target failed"

# stage_debs DIR NAME: the packages of DIR copied into the container's /root/NAME, their
# paths there in $staged.
stage_debs() {
    local dir=$1 name=$2 prefix deb
    mkdir -p "$root/root/$name"
    staged=()
    for prefix in "${package_set[@]}"; do
        deb=$(deb_of "$dir" "$prefix")
        cp "$deb" "$root/root/$name/"
        staged+=("/root/$name/$(basename "$deb")")
    done
}
# apt_in_ct ARGS...: apt-get in the running container, its output kept in $tmp/apt.log.
apt_in_ct() {
    in_ct env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends "$@" >"$tmp/apt.log" 2>&1 ||
        fail "apt-get $* in the container failed: $(tail -20 "$tmp/apt.log")"
}
# on_deleted_programs: the processes of the container that run a deleted program.
on_deleted_programs() {
    # shellcheck disable=SC2016  # run by the container's shell
    in_ct sh -c 'for e in /proc/[0-9]*/exe; do l=$(readlink "$e" 2>/dev/null) && case "$l" in *" (deleted)") echo "${e%/exe}: $l" ;; esac; done' |
        paste -sd';'
}
unit_active() { [ "$(in_ct systemctl is-active "$1")" = active ]; }
# restarted_all WHAT: every unit runs again, under a new main process, none on a deleted
# program, and the clients answer again; $pids holds the main processes of before.
restarted_all() {
    local what=$1 unit left
    for unit in "${units[@]:1}"; do
        wait_until 30 unit_active "$unit" || fail "$unit is not active after the $what"
        [ "$(main_pid "$unit")" != "${pids[$unit]}" ] || fail "$unit was not restarted by the $what (pid ${pids[$unit]})"
        if [[ "$unit" == ecoa-pd* ]]; then
            wait_until 60 answered "$unit" "$(journal_count "$unit" '^Response: [0-9]')" || fail "$unit answers no more after the $what"
        fi
    done
    left=$(on_deleted_programs)
    [ -z "$left" ] || fail "after the $what processes run deleted programs: $left"
    monitor_runs_edit || fail "the $what lost the edit of /etc/default/ecoa"
    [ "$(in_ct systemctl is-enabled ecoa.target)" = enabled ] || fail "ecoa.target is no longer enabled after the $what"
}
declare -A pids=()
remember_pids() {
    local unit
    for unit in "${units[@]:1}"; do
        pids[$unit]=$(main_pid "$unit")
    done
}

stage_debs "$debs" debs
remember_pids
apt_in_ct install --reinstall "${staged[@]}"
restarted_all reinstall
say "reinstall: every unit restarted, none on a deleted program, the clients answering"

version=$(dpkg-deb -f "$(deb_of "$upgrade_debs" ecoa-peers_)" Version)
# shellcheck disable=SC2016  # dpkg-query's field
installed_version() { in_ct dpkg-query -W -f '${Version}' ecoa-peers; }
old_version=$(installed_version)
dpkg --compare-versions "$version" gt "$old_version" || fail "$upgrade_debs holds version $version, not above the installed $old_version"
stage_debs "$upgrade_debs" upgrade
remember_pids
apt_in_ct install "${staged[@]}"
[ "$(installed_version)" = "$version" ] || fail "the upgrade did not install $version"
restarted_all upgrade
caps=$(file_capabilities)
[ -z "$caps" ] || fail "after the upgrade installed files carry file capabilities: $(paste -sd';' <<<"$caps")"
say "upgrade $old_version -> $version: every unit restarted, none on a deleted program, the edit of /etc/default/ecoa kept"

# left_behind: what of the deployment systemd still knows or links, one a line.
left_behind() {
    in_ct systemctl list-units --all --no-legend --plain 'ecoa*'
    in_ct sh -c 'ls -d /etc/systemd/system/*.wants/ecoa* /etc/systemd/system/ecoa* 2>/dev/null' || true
}
apt_in_ct purge ecoa-common ecoa-peers ecoa-clients-127.0.0.1
left=$(left_behind)
[ -z "$left" ] || fail "the purge left: $(paste -sd';' <<<"$left")"
left=$(on_deleted_programs)
[ -z "$left" ] || fail "after the purge processes run deleted programs: $left"
say "purge: no unit, link or target left, no program running"

# Installed again after the purge: nothing enabled, nothing started.
apt_in_ct install "${staged[@]}"
state="$(in_ct systemctl is-enabled ecoa.target || true) $(in_ct systemctl is-active ecoa.target || true)"
[ "$state" = "disabled inactive" ] || fail "installed again after the purge, ecoa.target is '$state', not 'disabled inactive'"
for unit in "${units[@]:1}"; do
    [ "$(main_pid "$unit")" = 0 ] || fail "installed again after the purge, $unit runs"
done
say "installed again after the purge: ecoa.target disabled and inactive, no unit running"
