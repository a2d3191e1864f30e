# shellcheck shell=bash
# CPU placement of a run (sourced by scripts/run and scripts/bench).  Each program that asks
# for a CPU of its own (the client PDs, dbServer, each side of a baseline) gets one, taken
# from the CPUs this run may use (its affinity: taskset, a cpuset or a container limit it)
# or from --cpus LIST; the other programs share what is left.  The placement is made from
# outside, with taskset at the start: every thread a program makes inherits it, and no
# thread or priority of the program changes.  With fewer CPUs than programs they share, and
# the run says so.  --no-pin leaves every program to the scheduler.
# Uses the caller's say and fail.  Also installed with the packages, where the systemd
# generator ecoa-placement makes the same choice for the units from a setting of its own.

placement_pin=1       # 0 with --no-pin
placement_list=""     # --cpus LIST, as given
placement_usable=()   # the CPUs the run may use, in the order they are handed out
declare -A placement_of=()  # program -> its CPU
placement_rest=""     # the CPUs of the programs without one of their own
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
    if [ -z "$placement_list" ]; then
        # From the highest CPU down: the lowest ones take most of the interrupts.
        mapfile -t placement_usable < <(printf '%s\n' "${allowed[@]}" | sort -rn)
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

# "0 1 2 5" -> "0-2,5"
placement_compact() {
    printf '%s\n' "$@" | sort -n | awk '
        NR == 1 { from = to = $1; next }
        $1 == to + 1 { to = $1; next }
        { out = out sep (from == to ? from : from "-" to); sep = ","; from = to = $1 }
        END { if (NR) print out sep (from == to ? from : from "-" to) }'
}

# Gives each named program a CPU of its own, in the order named, and the rest to the others;
# says what it chose.  `label` names the set in that line (say, "the deployment").
placement_plan() {
    local label=$1 name i=0 n=${#placement_usable[@]} shared=0 rest=()
    shift
    placement_of=()
    placement_rest=""
    if [ "$placement_pin" -eq 0 ]; then
        say "CPU placement: none ($placement_off_name), the scheduler places $label"
        return 0
    fi
    for name; do
        placement_of[$name]=${placement_usable[i % n]}
        i=$((i + 1))
    done
    [ "$#" -gt "$n" ] && shared=1
    for ((; i < n; i++)); do
        rest+=("${placement_usable[i]}")
    done
    if [ ${#rest[@]} -gt 0 ]; then
        placement_rest=$(placement_compact "${rest[@]}")
    fi
    local taken="" sep=""
    for name; do
        taken+="$sep$name on CPU ${placement_of[$name]}"
        sep=", "
    done
    say "CPU placement of $label, from CPUs $(placement_compact "${placement_usable[@]}"): $taken; the others on ${placement_rest:-every CPU of the run}"
    if [ "$shared" -eq 1 ]; then
        say "CPU placement: $# programs want a CPU of their own and the run has $n: they share them in turn (their figures then include the sharing)"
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
