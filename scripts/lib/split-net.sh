#!/usr/bin/env bash
# Two network namespaces on this host joined by one link, so that the peers and the clients
# talk over a real interface (MTU 1500: large datagrams travel as IP fragments) instead of
# the loopback.  The link is a veth pair, or, when it is to delay packets, two tap devices
# joined by vde_switch + wirefilter.  Loss is an nftables rule on each end of the link.
# Optionally a third namespace, the stranger, hangs on a second link off the clients' and
# reaches the clients' address through it, as another host of their network would.
# With --tunnel DIR the peers and the clients talk over the deployment's WireGuard link
# instead (tools/wireguard): DIR is the generated/common folder of the clients' build, whose
# ecoa-wg brings up an interface in each namespace with keys made for this set-up only; the
# tunnel holds the peers' and the clients' addresses, the link below it the underlying ones,
# and the build's tunnel rules (pd-deployment-tunnel.nft) admit the deployment's ports only
# through the tunnel.  A stranger then holds a key of its own, which the clients do not know.
#
# As a command (root):
#   split-net.sh up OWNER [--delay MS[+JITTER]] [--loss PERCENT] [--stranger] [--tunnel DIR]
#                         [--underlay]
#   split-net.sh down OWNER
# --underlay makes the link with the underlying addresses of the tunnel but no tunnel: the
# caller brings the WireGuard link up itself (as the packaging test does with the installed
# ecoa-wg).
# OWNER is the pid of the process the namespaces belong to: they are named
# pdsplit-OWNER-peers, -clients and -stranger, and an `up` first removes those of owners
# that no longer run.  Sourced, it provides the same as functions (split_net_up, ...).
#
# Nothing is created in the caller's own namespace: both ends of every link are made inside
# the new namespaces, so deleting those removes every device with them.

SPLIT_NET_PEERS_ADDR=198.18.0.1
SPLIT_NET_CLIENTS_ADDR=198.18.0.2
SPLIT_NET_STRANGER_ADDR=198.18.1.1
SPLIT_NET_CLIENTS_STRANGER_SIDE_ADDR=198.18.1.2
SPLIT_NET_PREFIX_LEN=24
# Under the tunnel: the addresses of the underlying link.
SPLIT_NET_UNDERLAY_PEERS_ADDR=198.18.2.1
SPLIT_NET_UNDERLAY_CLIENTS_ADDR=198.18.2.2
SPLIT_NET_RUN_DIR=${SPLIT_NET_RUN_DIR:-/run/pdsplit}
# The forwarders of a delayed link run at this SCHED_FIFO priority when permitted (0: not),
# above the clients' ordinary threads (20), so that the wire rather than the host's
# scheduler sets the delay.
SPLIT_NET_LINK_PRIORITY=${SPLIT_NET_LINK_PRIORITY:-60}

split_net_say() { echo "split-net: $*"; }
split_net_fail() {
    echo "split-net: $*" >&2
    return 1
}

split_net_ns() { echo "pdsplit-$1-$2"; }  # owner role

# Checks a --delay value: MS or MS+JITTER, milliseconds, decimals allowed, jitter <= delay.
split_net_valid_delay() {
    local v=$1
    [[ "$v" =~ ^([0-9]+(\.[0-9]+)?)(\+([0-9]+(\.[0-9]+)?))?$ ]] || return 1
    local ms=${BASH_REMATCH[1]} jitter=${BASH_REMATCH[4]:-0}
    awk -v m="$ms" -v j="$jitter" 'BEGIN { exit !(m > 0 && j <= m) }'
}

# Checks a --loss value: a percentage above 0 and at most 100, one decimal at most.
split_net_valid_loss() {
    local v=$1
    [[ "$v" =~ ^[0-9]+(\.[0-9])?$ ]] || return 1
    awk -v p="$v" 'BEGIN { exit !(p > 0 && p <= 100) }'
}

# True when a delayed link can be built here.
split_net_can_delay() {
    command -v vde_switch >/dev/null && command -v wirefilter >/dev/null
}

# True while process `pid` runs: there, and not a zombie waiting for its reaper (a
# daemonised forwarder's parent is init, which reaps it when it gets round to it).
split_net_running() {
    local state
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

split_net_kill_pidfile() {
    local file=$1 pid
    [ -f "$file" ] || return 0
    pid=$(cat "$file" 2>/dev/null || true)
    # Only the forwarder that this file names, and only while it is one.
    if [[ "$pid" =~ ^[0-9]+$ ]] && grep -qE '^(vde_switch|wirefilter|wireguard-go)$' "/proc/$pid/comm" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 40); do
            split_net_running "$pid" || break
            sleep 0.05
        done
        split_net_running "$pid" && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$file"
}

# Removes everything `split_net_up OWNER` made: the forwarders, whatever still runs inside
# the namespaces (only this owner's programs can), the namespaces with their devices, and
# the run directory.  Safe to call twice and on a half-made set-up.
split_net_down() {
    local owner=$1 role ns pids f forwarders=" "
    local dir="$SPLIT_NET_RUN_DIR/$owner"
    for f in "$dir"/*.pid; do
        [ -e "$f" ] && forwarders+="$(cat "$f" 2>/dev/null) "
    done
    # The programs in the namespaces first, then the link's forwarders (two of which run in
    # the namespaces too), so that no program sees the link go before it ends.
    for role in stranger clients peers; do
        ns=$(split_net_ns "$owner" "$role")
        ip netns list 2>/dev/null | grep -qE "^$ns( |\$)" || continue
        for _ in $(seq 30); do
            pids=$(split_net_programs_in "$ns" "$forwarders")
            [ -z "$pids" ] && break
            # shellcheck disable=SC2086  # a list of pids
            kill -TERM $pids 2>/dev/null || true
            sleep 0.1
        done
        pids=$(split_net_programs_in "$ns" "$forwarders")
        # shellcheck disable=SC2086
        [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    done
    for f in "$dir"/*.pid; do
        [ -e "$f" ] && split_net_kill_pidfile "$f"
    done
    for role in stranger clients peers; do
        ip netns del "$(split_net_ns "$owner" "$role")" 2>/dev/null || true
    done
    rm -rf "$dir"
}

# The pids of the processes in namespace `ns` but those in the list `except`.
split_net_programs_in() {
    local pid out=()
    for pid in $(ip netns pids "$1" 2>/dev/null); do
        [[ "$2" == *" $pid "* ]] || out+=("$pid")
    done
    echo "${out[*]}"
}

# Removes the set-ups of owners that no longer run (a run killed with SIGKILL leaves its own),
# and says whose it removed.
split_net_sweep() {
    local name owner dir swept=" "
    while read -r name _; do
        [[ "$name" =~ ^pdsplit-([0-9]+)-(peers|clients|stranger)$ ]] || continue
        owner=${BASH_REMATCH[1]}
        kill -0 "$owner" 2>/dev/null || swept+="$owner "
    done < <(ip netns list 2>/dev/null)
    for dir in "$SPLIT_NET_RUN_DIR"/*; do
        [ -d "$dir" ] || continue
        owner=${dir##*/}
        if [[ "$owner" =~ ^[0-9]+$ ]] && ! kill -0 "$owner" 2>/dev/null; then
            swept+="$owner "
        fi
    done
    for owner in $(tr ' ' '\n' <<<"$swept" | sort -u); do
        split_net_down "$owner"
        split_net_say "removed what the set-up of pid $owner left (it no longer runs): its network namespaces $(split_net_ns "$owner" '*'), their links and programs"
    done
    return 0
}

# Gives one end of a link its address and brings it up.
split_net_address() {
    local ns=$1 dev=$2 addr=$3
    ip -n "$ns" addr add "$addr/$SPLIT_NET_PREFIX_LEN" dev "$dev" &&
        ip -n "$ns" link set "$dev" up
}

# Drops PERCENT % of the UDP packets (each IP fragment on its own) that arrive on `dev`.
split_net_loss_rule() {
    local ns=$1 dev=$2 percent=$3 permille
    permille=$(awk -v p="$percent" 'BEGIN { printf "%d", p * 10 + 0.5 }')
    ip netns exec "$ns" nft -f - <<EOF
table netdev pdsplit_loss {
    chain ingress {
        type filter hook ingress device "$dev" priority 0; policy accept;
        meta protocol ip ip protocol udp numgen random mod 1000 < $permille drop
    }
}
EOF
}

# Waits until a vde_switch has made its control socket.
split_net_wait_switch() {
    local sock=$1
    for _ in $(seq 50); do
        [ -S "$sock/ctl" ] && return 0
        sleep 0.05
    done
    split_net_fail "vde_switch did not open $sock"
}

# Runs a forwarder of the delayed link at SPLIT_NET_LINK_PRIORITY when permitted.
split_net_link_rt() {
    if [ "$SPLIT_NET_LINK_PRIORITY" -gt 0 ] && chrt -f "$SPLIT_NET_LINK_PRIORITY" true 2>/dev/null; then
        chrt -f "$SPLIT_NET_LINK_PRIORITY" "$@"
    else
        "$@"
    fi
}

# The delayed link: a tap device in each namespace, each on a vde_switch of its own, the
# two switches joined by wirefilter, which holds every packet DELAY ms each way.
split_net_delayed_link() {
    local owner=$1 peers=$2 clients=$3 delay=$4
    local dir="$SPLIT_NET_RUN_DIR/$owner"
    split_net_link_rt ip netns exec "$peers" vde_switch -s "$dir/sw-peers" -t to-clients \
        -d -p "$dir/sw-peers.pid" >/dev/null || return 1
    split_net_link_rt ip netns exec "$clients" vde_switch -s "$dir/sw-clients" -t to-peers \
        -d -p "$dir/sw-clients.pid" >/dev/null || return 1
    split_net_wait_switch "$dir/sw-peers" && split_net_wait_switch "$dir/sw-clients" || return 1
    split_net_link_rt wirefilter -v "$dir/sw-peers:$dir/sw-clients" -d "$delay" \
        --daemon --pidfile "$dir/wirefilter.pid" >/dev/null || return 1
}

# Makes the namespaces and the link.  Prints what it made; on any failure removes it again.
split_net_up() {
    local owner=$1
    shift
    local delay="" loss="" stranger=0 tunnel="" underlay=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --tunnel) tunnel=${2:-}; shift 2 || { split_net_fail "--tunnel needs the clients' build's generated/common folder"; return 1; } ;;
            --delay) delay=${2:-}; shift 2 || { split_net_fail "--delay needs a value"; return 1; } ;;
            --loss) loss=${2:-}; shift 2 || { split_net_fail "--loss needs a value"; return 1; } ;;
            --stranger) stranger=1; shift ;;
            --underlay) underlay=1; shift ;;
            *) split_net_fail "unknown argument '$1'"; return 1 ;;
        esac
    done
    [[ "$owner" =~ ^[0-9]+$ ]] || { split_net_fail "the owner is a pid, not '$owner'"; return 1; }
    [ "$(id -u)" -eq 0 ] || { split_net_fail "network namespaces need root"; return 1; }
    if [ -n "$delay" ] && ! split_net_valid_delay "$delay"; then
        split_net_fail "--delay takes MS or MS+JITTER in milliseconds (jitter at most the delay), not '$delay'"
        return 1
    fi
    if [ -n "$loss" ] && ! split_net_valid_loss "$loss"; then
        split_net_fail "--loss takes a percentage above 0 and at most 100 (one decimal), not '$loss'"
        return 1
    fi
    if [ -n "$loss" ] && ! command -v nft >/dev/null; then
        split_net_fail "--loss needs nft (Debian package nftables)"
        return 1
    fi
    if [ -n "$delay" ] && ! split_net_can_delay; then
        split_net_say "vde_switch and wirefilter are missing (Debian packages vde-switch, vde-wirefilter): the link runs without delay"
        delay=""
    fi

    if [ -n "$tunnel" ]; then
        split_net_tunnel_check "$tunnel" || return 1
    fi

    split_net_sweep
    split_net_down "$owner"
    local peers clients
    peers=$(split_net_ns "$owner" peers)
    clients=$(split_net_ns "$owner" clients)
    mkdir -p "$SPLIT_NET_RUN_DIR/$owner"
    if ! split_net_build "$owner" "$peers" "$clients" "$delay" "$loss" "$stranger" "$tunnel" "$underlay"; then
        split_net_down "$owner"
        split_net_fail "could not set up the namespaces: removed what was made"
        return 1
    fi
    local link="veth"
    [ -n "$delay" ] && link="taps joined by wirefilter, ${delay} ms each way"
    if [ "$underlay" -eq 1 ] && [ -z "$tunnel" ]; then
        split_net_say "peers in $peers ($SPLIT_NET_UNDERLAY_PEERS_ADDR), clients in $clients ($SPLIT_NET_UNDERLAY_CLIENTS_ADDR), link: $link${loss:+, $loss % of UDP packets lost each way}; the tunnel's underlying link, no tunnel yet"
    elif [ -n "$tunnel" ]; then
        split_net_say "peers in $peers ($SPLIT_NET_PEERS_ADDR), clients in $clients ($SPLIT_NET_CLIENTS_ADDR), link: WireGuard $SPLIT_NET_TUNNEL_INTERFACE (authenticated, encrypted; $SPLIT_NET_TUNNEL_HOW) over $link $SPLIT_NET_UNDERLAY_PEERS_ADDR - $SPLIT_NET_UNDERLAY_CLIENTS_ADDR${loss:+, $loss % of UDP packets lost each way}"
    else
        split_net_say "peers in $peers ($SPLIT_NET_PEERS_ADDR), clients in $clients ($SPLIT_NET_CLIENTS_ADDR), link: $link${loss:+, $loss % of UDP packets lost each way}; not authenticated"
    fi
}

# Reads the tunnel of the clients' build in `dir` (its deployment.env) and checks that it
# fits the namespaces' addresses and that the tools are there.
split_net_tunnel_check() {
    local dir=$1 key value
    local -A env=()
    for f in deployment.env ecoa-wg pd-deployment-tunnel.nft; do
        [ -f "$dir/$f" ] || { split_net_fail "--tunnel: $dir has no $f (give the generated/common folder of the clients' build)"; return 1; }
    done
    while IFS='=' read -r key value; do
        [[ "$key" =~ ^[A-Z_]+$ ]] && env[$key]=$value
    done <"$dir/deployment.env"
    if [ "${env[TUNNEL_PEERS_ADDR]:-}" != "$SPLIT_NET_PEERS_ADDR" ] ||
        [ "${env[TUNNEL_CLIENTS_ADDR]:-}" != "$SPLIT_NET_CLIENTS_ADDR" ] ||
        [ "${env[PEER_HOST]:-}" != "$SPLIT_NET_PEERS_ADDR" ]; then
        split_net_fail "--tunnel: the clients' build in $dir has PEER_HOST=${env[PEER_HOST]:-?}, tunnel ${env[TUNNEL_PEERS_ADDR]:-?} - ${env[TUNNEL_CLIENTS_ADDR]:-?}; configure it with -DPEER_HOST=$SPLIT_NET_PEERS_ADDR -DTUNNEL_PEERS_ADDR=$SPLIT_NET_PEERS_ADDR -DTUNNEL_CLIENTS_ADDR=$SPLIT_NET_CLIENTS_ADDR"
        return 1
    fi
    command -v wg >/dev/null || { split_net_fail "--tunnel needs wg (Debian package wireguard-tools)"; return 1; }
    command -v nft >/dev/null || { split_net_fail "--tunnel needs nft (Debian package nftables)"; return 1; }
    SPLIT_NET_TUNNEL_INTERFACE=${env[TUNNEL_INTERFACE]}
    SPLIT_NET_TUNNEL_PORT=${env[TUNNEL_PORT]}
}

# Runs a command in namespace `ns` with /run/wireguard (where wireguard-go and wg meet) a
# folder of this set-up's, so that namespaces with interfaces of the same name do not share
# it.
split_net_wg_exec() {
    local ns=$1 sock=$2
    shift 2
    mkdir -p /run/wireguard && mkdir -p "$sock" && chmod 0700 "$sock" || return 1
    # shellcheck disable=SC2016  # expanded by the inner shell
    ip netns exec "$ns" unshare --mount --propagation private \
        sh -c 'mount --bind "$0" /run/wireguard && exec "$@"' "$sock" "$@"
}

# One end of the tunnel: keys of its own (in the run directory, root only), the interface
# up as `role` towards `peer_key` at `endpoint`, the tunnel rules loaded.  Prints the
# ecoa-wg line.
split_net_tunnel_end() {
    local owner=$1 ns=$2 name=$3 role=$4 peer_key=$5 endpoint=$6 tool=$7/ecoa-wg
    local dir="$SPLIT_NET_RUN_DIR/$owner"
    split_net_wg_exec "$ns" "$dir/wg-$name.sock" "$tool" up "$role" --dir "$dir/wg-$name" \
        --peer-key "$peer_key" ${endpoint:+--endpoint "$endpoint"} || return 1
    local pid
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        if grep -qx wireguard-go "/proc/$pid/comm" 2>/dev/null; then
            echo "$pid" >"$dir/wg-$name.pid"
        fi
    done
    ip netns exec "$ns" nft -f "$7/pd-deployment-tunnel.nft"
}

split_net_tunnel() {
    local owner=$1 peers=$2 clients=$3 stranger=$4 tunnel=$5 name
    local dir="$SPLIT_NET_RUN_DIR/$owner" out
    for name in peers clients stranger; do
        [ "$name" = stranger ] && [ -z "$stranger" ] && continue
        "$tunnel/ecoa-wg" keygen --dir "$dir/wg-$name" >/dev/null || return 1
    done
    local port=$SPLIT_NET_TUNNEL_PORT
    out=$(split_net_tunnel_end "$owner" "$peers" peers peers "$(cat "$dir/wg-clients/public.key")" \
        "$SPLIT_NET_UNDERLAY_CLIENTS_ADDR:$port" "$tunnel") || return 1
    out=$(split_net_tunnel_end "$owner" "$clients" clients clients "$(cat "$dir/wg-peers/public.key")" \
        "$SPLIT_NET_UNDERLAY_PEERS_ADDR:$port" "$tunnel") || return 1
    SPLIT_NET_TUNNEL_HOW=${out##*with }
    if [ -n "$stranger" ]; then
        # A host of the clients' network that claims the peers' tunnel address but holds a
        # key of its own.
        split_net_tunnel_end "$owner" "$stranger" stranger peers "$(cat "$dir/wg-clients/public.key")" \
            "$SPLIT_NET_CLIENTS_STRANGER_SIDE_ADDR:$port" "$tunnel" >/dev/null || return 1
    fi
}

split_net_build() {
    local owner=$1 peers=$2 clients=$3 delay=$4 loss=$5 stranger=$6 tunnel=$7 underlay=${8:-0} ns
    local peers_addr=$SPLIT_NET_PEERS_ADDR clients_addr=$SPLIT_NET_CLIENTS_ADDR
    if [ -n "$tunnel" ] || [ "$underlay" -eq 1 ]; then
        peers_addr=$SPLIT_NET_UNDERLAY_PEERS_ADDR
        clients_addr=$SPLIT_NET_UNDERLAY_CLIENTS_ADDR
    fi
    ip netns add "$peers" && ip netns add "$clients" || return 1
    for ns in "$peers" "$clients"; do
        ip -n "$ns" link set lo up || return 1
    done
    if [ -n "$delay" ]; then
        split_net_delayed_link "$owner" "$peers" "$clients" "$delay" || return 1
    else
        ip link add to-clients netns "$peers" type veth peer name to-peers netns "$clients" ||
            return 1
    fi
    split_net_address "$peers" to-clients "$peers_addr" &&
        split_net_address "$clients" to-peers "$clients_addr" || return 1
    if [ -n "$loss" ]; then
        split_net_loss_rule "$peers" to-clients "$loss" &&
            split_net_loss_rule "$clients" to-peers "$loss" || return 1
    fi
    if [ "$stranger" -eq 1 ]; then
        local s
        s=$(split_net_ns "$owner" stranger)
        ip netns add "$s" && ip -n "$s" link set lo up &&
            ip link add to-clients netns "$s" type veth peer name to-stranger netns "$clients" &&
            split_net_address "$s" to-clients "$SPLIT_NET_STRANGER_ADDR" &&
            split_net_address "$clients" to-stranger "$SPLIT_NET_CLIENTS_STRANGER_SIDE_ADDR" &&
            ip -n "$s" route add default via "$SPLIT_NET_CLIENTS_STRANGER_SIDE_ADDR" ||
            return 1
    fi
    split_net_wait_reachable "$clients" "$peers_addr" || return 1
    if [ -n "$tunnel" ]; then
        local s=""
        [ "$stranger" -eq 1 ] && s=$(split_net_ns "$owner" stranger)
        split_net_tunnel "$owner" "$peers" "$clients" "$s" "$tunnel" || return 1
    fi
}

# Waits until the clients' end has finished bringing the link up (a tap needs its switch,
# a fresh device a moment): the route to the peers' address is there and not down.
split_net_wait_reachable() {
    local ns=$1 addr=$2
    for _ in $(seq 50); do
        if ip -n "$ns" route get "$addr" >/dev/null 2>&1 &&
            ! ip -n "$ns" link show to-peers | grep -q 'state DOWN'; then
            return 0
        fi
        sleep 0.05
    done
    split_net_fail "the link to $addr did not come up"
}

split_net_main() {
    case "${1:-}" in
        up) shift; [ $# -ge 1 ] || { split_net_fail "up needs the owner's pid"; return 2; }
            split_net_up "$@" ;;
        down) [ $# -eq 2 ] || { split_net_fail "down needs the owner's pid"; return 2; }
            split_net_down "$2" ;;
        *) echo "usage: split-net.sh up OWNER [--delay MS[+JITTER]] [--loss PERCENT] [--stranger] [--tunnel DIR] [--underlay]" >&2
           echo "       split-net.sh down OWNER" >&2
           return 2 ;;
    esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    split_net_main "$@"
fi
