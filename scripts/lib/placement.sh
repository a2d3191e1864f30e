# shellcheck shell=bash
# CPU placement of a run (sourced by scripts/run and scripts/bench).  Each program that asks
# for a CPU of its own (the client PDs, dbServer, each side of a baseline) gets one, taken
# from the CPUs this run may use (its affinity: taskset, a cpuset or a container limit it)
# or from --cpus LIST; the other programs share what is left.  The placement is made from
# outside, with taskset at the start: every thread a program makes inherits it, and no
# thread or priority of the program changes.  With fewer CPUs than programs they share, and
# the run says so.  CPUs that another placed real-time program already holds (a second run,
# the installed units) come last, and the run says which it avoided.  --no-pin leaves every
# program to the scheduler.
# Uses the caller's say and fail.  Also installed with the packages, where the systemd
# generator ecoa-placement makes the same choice for the units from a setting of its own.

placement_pin=1       # 0 with --no-pin
placement_list=""     # --cpus LIST, as given
placement_usable=()   # the CPUs the run may use, in the order they are handed out
declare -A placement_of=()  # program -> its CPU
placement_rest=""     # the CPUs of the programs without one of their own
placement_held=""     # "CPU pid name" lines of the CPUs other placed real-time programs hold
placement_own_cgroup=""  # a grep pattern of the cgroups of the caller's own programs, never "other"
placement_shared=""   # "CPU name..." lines of the CPUs that two or more named programs share
placement_left_out="" # the programs kept apart that found no CPU of their own (see below)
# How the messages name the two choices: the options here, a setting where installed.
placement_cpus_name=--cpus
placement_off_name=--no-pin
# Prints the CPU numbers of a list such as "0-3,8,10-11", one a line; false when it is not one.
placement_expand() {
    local part from to cpu
    [[ "$1" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || return 1
    for part in ${1//,/ }; do
        from=${part%-*}
        to=${part#*-}
        [ "$from" -le "$to" ] || return 1
        for ((cpu = from; cpu <= to; cpu++)); do
            echo "$cpu"
        done
    done
}

# The CPUs this process may run on, one a line.
placement_allowed() {
    local list
    list=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/$$/status 2>/dev/null)
    if [ -z "$list" ]; then
        list=0-$(($(nproc) - 1))
    fi
    placement_expand "$list"
}

# The CPUs other placed real-time programs hold: one "CPU pid name" line per CPU and
# process, for each user-space thread under SCHED_FIFO or SCHED_RR whose CPUs are fewer
# than the online ones.  Kernel threads (per-CPU by design) and this shell do not count.
placement_find_held() {
    local online tid list tgid name cpu
    online=$(cat /sys/devices/system/cpu/online 2>/dev/null) || return 0
    # After the name in parentheses, field 9 (flags; 0x200000: a kernel thread) is the
    # 7th and field 41 (the policy; 1 FIFO, 2 RR) the 39th.
    { cat /proc/[0-9]*/task/[0-9]*/stat 2>/dev/null || true; } | awk '{
        tid = $1; sub(/^.*\) /, ""); split($0, f, " ")
        if ((f[39] == 1 || f[39] == 2) && int(f[7] / 2097152) % 2 == 0) print tid }' |
        while read -r tid; do
            list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$tid/status" 2>/dev/null) || continue
            tgid=$(sed -n 's/^Tgid:[[:space:]]*//p' "/proc/$tid/status" 2>/dev/null) || continue
            if [ -z "$list" ] || [ -z "$tgid" ] || [ "$list" = "$online" ]; then continue; fi
            [ "$tgid" != "$$" ] || continue
            # The caller's own programs (placement_own_cgroup: a pattern of their cgroups).
            if [ -n "$placement_own_cgroup" ] &&
                grep -q -- "$placement_own_cgroup" "/proc/$tgid/cgroup" 2>/dev/null; then
                continue
            fi
            name=$(cat "/proc/$tgid/comm" 2>/dev/null) || continue
            for cpu in $(placement_expand "$list"); do
                echo "$cpu $tgid $name"
            done
        done | sort -u -k1,1n -k2,2n
    return 0 # threads that end meanwhile are no error
}

# Takes --cpus LIST and --no-pin: the caller's option loop hands them over.
placement_option() {
    case "$1" in
        --no-pin) placement_pin=0 ;;
        --cpus) placement_list=$2 ;;
    esac
}

# Checks the options against the CPUs of this run; call once before placement_plan.
placement_check() {
    local allowed cpu
    mapfile -t allowed < <(placement_allowed)
    [ "$placement_pin" -eq 0 ] || placement_held=$(placement_find_held)
    if [ -z "$placement_list" ]; then
        # From the highest CPU down (the lowest ones take most of the interrupts), those
        # another placed real-time program holds last.
        local free=() held=()
        for cpu in $(printf '%s\n' "${allowed[@]}" | sort -rn); do
            if placement_is_held "$cpu"; then held+=("$cpu"); else free+=("$cpu"); fi
        done
        placement_usable=("${free[@]}" "${held[@]}")
        return 0
    fi
    [ "$placement_pin" -eq 1 ] || fail "$placement_cpus_name chooses where programs run; $placement_off_name leaves it to the scheduler: give one of them"
    mapfile -t placement_usable < <(placement_expand "$placement_list" | awk '!seen[$0]++') ||
        true
    [ ${#placement_usable[@]} -gt 0 ] ||
        fail "$placement_cpus_name takes a list of CPUs such as 2,3 or 4-7, not '$placement_list'"
    for cpu in "${placement_usable[@]}"; do
        [[ " ${allowed[*]} " == *" $cpu "* ]] ||
            fail "$placement_cpus_name: CPU $cpu is not one this run may use ($(placement_compact "${allowed[@]}")): choose among those"
    done
}

# True when another placed real-time program holds CPU $1.
placement_is_held() {
    [ -n "$placement_held" ] && grep -q "^$1 " <<<"$placement_held"
}

# "CPU 3 (pdAlpha 812), CPU 4 (dbServer 815, sockperf 900)": the held CPUs among $@.
placement_held_text() {
    local cpu text="" sep="" who
    for cpu; do
        placement_is_held "$cpu" || continue
        who=$(awk -v c="$cpu" '$1 == c {printf "%s%s %s", s, $3, $2; s = ", "}' <<<"$placement_held")
        text+="${sep}CPU $cpu ($who)"
        sep=", "
    done
    echo "$text"
}

# "0 1 2 5" -> "0-2,5"
placement_compact() {
    printf '%s\n' "$@" | sort -n | awk '
        NR == 1 { from = to = $1; next }
        $1 == to + 1 { to = $1; next }
        { out = out sep (from == to ? from : from "-" to); sep = ","; from = to = $1 }
        END { if (NR) print out sep (from == to ? from : from "-" to) }'
}

# Gives each named program a CPU of its own, in the order named, and the rest to the others;
# says what it chose.  `label` names the set in that line (say, "the deployment").  Names
# after a "--" are kept apart from those before it: they never share a CPU with one of
# them.  With too few CPUs the ones before "--" share all but one CPU, those after it the
# last; with one CPU only, those after it are left out (placement_left_out, unplaced).
placement_plan() {
    local label=$1 name i n=${#placement_usable[@]} rest=() main=() apart=() seen=0
    shift
    for name; do
        if [ "$name" = -- ]; then seen=1; elif [ "$seen" -eq 0 ]; then main+=("$name"); else apart+=("$name"); fi
    done
    placement_of=()
    placement_rest=""
    placement_shared=""
    placement_left_out=""
    if [ "$placement_pin" -eq 0 ]; then
        say "CPU placement: none ($placement_off_name), the scheduler places $label"
        return 0
    fi
    local main_n=$n apart_n=0
    if [ ${#apart[@]} -gt 0 ]; then
        main_n=$((${#main[@]} < n - 1 ? ${#main[@]} : n - 1))
        [ "$main_n" -ge 1 ] || main_n=1
        apart_n=$((n - main_n))
        [ "$apart_n" -le ${#apart[@]} ] || apart_n=${#apart[@]}
    elif [ ${#main[@]} -lt "$n" ]; then
        main_n=${#main[@]}
    fi
    for i in "${!main[@]}"; do
        placement_of[${main[i]}]=${placement_usable[i % main_n]}
    done
    local left=()
    for i in "${!apart[@]}"; do
        if [ "$apart_n" -gt 0 ]; then
            placement_of[${apart[i]}]=${placement_usable[main_n + i % apart_n]}
        else
            left+=("${apart[i]}")
        fi
    done
    placement_left_out="${left[*]}"
    for ((i = main_n + apart_n; i < n; i++)); do
        rest+=("${placement_usable[i]}")
    done
    if [ ${#rest[@]} -gt 0 ]; then
        placement_rest=$(placement_compact "${rest[@]}")
    elif [ ${#apart[@]} -gt 0 ]; then
        # The others beside the programs before "--", never beside those kept apart.
        placement_rest=$(placement_compact "${placement_usable[@]:0:main_n}")
    fi
    local taken="" sep="" cpu
    for name in "${main[@]}" "${apart[@]}"; do
        [ -n "${placement_of[$name]:-}" ] || continue
        taken+="$sep$name on CPU ${placement_of[$name]}"
        sep=", "
    done
    say "CPU placement of $label, from CPUs $(placement_compact "${placement_usable[@]}"): $taken; the others on ${placement_rest:-every CPU of the run}"
    local wanted=$((${#main[@]} + ${#apart[@]}))
    if [ "$wanted" -gt "$n" ]; then
        placement_shared=$(for name in "${main[@]}" "${apart[@]}"; do
            [ -z "${placement_of[$name]:-}" ] || echo "${placement_of[$name]} $name"
        done | awk '{names[$1] = names[$1] " " $2; count[$1]++}
            END {for (c in count) if (count[c] > 1) print c names[c]}' | sort -n)
        local who
        who=$(awk '{printf "%sCPU %s: %s", s, $1, $2; for (i = 3; i <= NF; i++) printf ", %s", $i; s = "; "}' <<<"$placement_shared")
        say "CPU placement: $wanted programs want a CPU of their own and the run has $n: they share them in turn (their figures then include the sharing): $who"
    fi
    [ -z "$placement_left_out" ] ||
        say "CPU placement: one CPU only: $placement_left_out left out, as they may not share a CPU with ${main[*]}"
    local avoided=() used=()
    for cpu in "${placement_usable[@]:0:main_n + apart_n}"; do
        used+=("$cpu")
    done
    for cpu in "${placement_usable[@]}"; do
        [[ " ${used[*]} " == *" $cpu "* ]] || avoided+=("$cpu")
    done
    if [ -n "$placement_held" ]; then
        local text
        text=$(placement_held_text "${used[@]}")
        [ -z "$text" ] || say "CPU placement: other placed real-time programs hold CPUs it had to use: $text"
        if [ -z "$placement_list" ]; then
            text=$(placement_held_text "${avoided[@]}")
            [ -z "$text" ] || say "CPU placement: avoided the CPUs other placed real-time programs hold: $text"
        fi
    fi
}

# The words that start program `name` where it was placed (none when unplaced), one a line.
placement_command() {
    [ "$placement_pin" -eq 1 ] || return 0
    if [ -n "${placement_of[$1]:-}" ]; then
        printf '%s\n' taskset -c "${placement_of[$1]}"
    elif [ -n "$placement_rest" ]; then
        printf '%s\n' taskset -c "$placement_rest"
    fi
}

# CPU latency: keeps the CPUs `placement_of` names out of idle states slower to leave than
# US microseconds (0: out of every idle state but polling), through each CPU's PM QoS
# resume latency, and restores what each had with placement_latency_restore.  A CPU kept
# so spins while idle: on a virtual machine the host sees it busy.  Says what it did.
placement_latency_saved=()  # "file value", to restore
# placement_latency_set US
placement_latency_set() {
    local us=$1 cpu file value cpus=() done_cpus=()
    [[ "$us" =~ ^[0-9]+$ ]] || fail "$placement_latency_name takes a number of microseconds (0: polling only), not '$us'"
    [ "$placement_pin" -eq 1 ] ||
        fail "$placement_latency_name keeps the placed CPUs awake, and $placement_off_name places none: give one of them"
    mapfile -t cpus < <(printf '%s\n' "${placement_of[@]}" | sort -un)
    value=$us
    [ "$us" -ne 0 ] || value=n/a  # the kernel's word for "no resume latency at all"
    for cpu in "${cpus[@]}"; do
        file=/sys/devices/system/cpu/cpu$cpu/power/pm_qos_resume_latency_us
        [ -w "$file" ] ||
            fail "$placement_latency_name: this system has no writable $file (it needs root and a kernel with CPU PM QoS): leave the option out"
        placement_latency_saved+=("$file $(cat "$file")")
        echo "$value" >"$file" || fail "$placement_latency_name: could not write $file"
        done_cpus+=("$cpu")
    done
    say "CPU latency: CPUs $(placement_compact "${done_cpus[@]}") kept out of idle states slower than $us µs to leave (pm_qos_resume_latency_us $value) until the end; they spin while idle"
}
placement_latency_restore() {
    local entry
    for entry in "${placement_latency_saved[@]}"; do
        echo "${entry#* }" >"${entry%% *}" 2>/dev/null || true
    done
    placement_latency_saved=()
}
placement_latency_name=--cpu-latency
