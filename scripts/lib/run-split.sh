# shellcheck shell=bash
# The split run of scripts/run (sourced by it): the peers in one network namespace, the
# clients in another, joined by a link that may delay and lose packets.  The clients are
# built with PEER_HOST set to the peers' address, in a build directory of their own; the
# peers take the clients' address as their peer host.  Uses root, build, say, fail and,
# once the deployment is read, peers and clients of scripts/run.

: "${root:?}" "${build:?}"
# shellcheck source=scripts/lib/split-net.sh
source "$root/scripts/lib/split-net.sh"

split_build=${RUN_SPLIT_BUILD_DIR:-$root/build/split}
split_delay=""
split_loss=""
split_tunnel=0
split_active=0

# Checks what --split needs before anything is built or started.
run_split_check() {
    [ "$(id -u)" -eq 0 ] || fail "--split needs root: it creates network namespaces (run it with sudo)"
    if [ -n "$split_delay" ] && ! split_net_valid_delay "$split_delay"; then
        fail "--delay takes MS or MS+JITTER in milliseconds, the jitter at most the delay, not '$split_delay'"
    fi
    if [ -n "$split_loss" ] && ! split_net_valid_loss "$split_loss"; then
        fail "--loss takes a percentage above 0 and at most 100 (one decimal), not '$split_loss'"
    fi
    if [ -n "$split_delay" ] && ! split_net_can_delay; then
        say "vde_switch and wirefilter are missing (Debian packages vde-switch, vde-wirefilter): running without --delay"
        split_delay=""
    fi
}

# The PEER_HOST (or another key) that the clients of a build directory were built with, if
# any (from the deployment file the build generates).
run_split_built_peer_host() {
    local key value file="$1/generated/common/deployment.env" want=${2:-PEER_HOST}
    [ -f "$file" ] || return 0
    while IFS='=' read -r key value; do
        if [ "$key" = "$want" ]; then
            echo "$value"
        fi
    done <"$file"
    return 0
}

# Builds the clients for the peers' address (the peers come from the ordinary build); the
# tunnel of that build holds the namespaces' addresses, so that the same clients run over
# the veth and over the tunnel.
run_split_build() {
    local have=1 p
    for p in "${clients[@]}"; do
        [ -x "$split_build/bin/$p" ] || have=0
    done
    if [ -n "${RUN_SPLIT_BUILD_DIR:-}" ] && [ "$have" -eq 1 ]; then
        [ "$(run_split_built_peer_host "$split_build")" = "$SPLIT_NET_PEERS_ADDR" ] ||
            fail "the clients in $split_build are not built with PEER_HOST=$SPLIT_NET_PEERS_ADDR"
        say "using the clients in $split_build/bin"
        return
    fi
    if [ "$(run_split_built_peer_host "$split_build")" != "$SPLIT_NET_PEERS_ADDR" ] ||
        [ "$(run_split_built_peer_host "$split_build" TUNNEL_CLIENTS_ADDR)" != "$SPLIT_NET_CLIENTS_ADDR" ]; then
        say "configuring $split_build with PEER_HOST=$SPLIT_NET_PEERS_ADDR (the tunnel: $SPLIT_NET_PEERS_ADDR - $SPLIT_NET_CLIENTS_ADDR)"
        cmake -S "$root" -B "$split_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DPEER_HOST="$SPLIT_NET_PEERS_ADDR" -DTUNNEL_PEERS_ADDR="$SPLIT_NET_PEERS_ADDR" \
            -DTUNNEL_CLIENTS_ADDR="$SPLIT_NET_CLIENTS_ADDR" -DTUNNEL_PREFIX_LEN="$SPLIT_NET_PREFIX_LEN" \
            >/dev/null
    fi
    say "building ${clients[*]} in $split_build"
    NINJA_STATUS="run: build [%f/%t] " cmake --build "$split_build" --target "${clients[@]}" -- -j "$(nproc)"
    for p in "${clients[@]}"; do
        [ -x "$split_build/bin/$p" ] || fail "the build did not produce $p in $split_build/bin"
    done
}

run_split_up() {
    local args=()
    [ -n "$split_delay" ] && args+=(--delay "$split_delay")
    [ -n "$split_loss" ] && args+=(--loss "$split_loss")
    [ "$split_tunnel" -eq 1 ] && args+=(--tunnel "$split_build/generated/common")
    split_active=1
    split_net_up "$$" "${args[@]}" | sed 's/^split-net: /run: /' ||
        fail "the network namespaces could not be set up: nothing was started"
}

# shellcheck disable=SC2317  # called from scripts/run's exit path
run_split_down() {
    [ "$split_active" -eq 1 ] || return 0
    split_active=0
    split_net_down "$$"
    say "removed the network namespaces $(split_net_ns "$$" peers) and $(split_net_ns "$$" clients)"
}

run_split_is_client() {
    [[ " ${clients[*]} " == *" $1 "* ]]
}

# The command line that starts program `name` in its namespace: prints one word a line.
run_split_launcher() {
    if run_split_is_client "$1"; then
        printf '%s\n' ip netns exec "$(split_net_ns "$$" clients)" "$split_build/bin/$1"
    else
        printf '%s\n' ip netns exec "$(split_net_ns "$$" peers)" "$build/bin/$1"
    fi
}

# The namespace in which `name` runs, for looking at its sockets.
run_split_ns_of() {
    if run_split_is_client "$1"; then
        split_net_ns "$$" clients
    else
        split_net_ns "$$" peers
    fi
}

# Options that point a peer at the clients' namespace.
run_split_peer_options() {
    printf '%s\n' --peer-host "$SPLIT_NET_CLIENTS_ADDR"
}

# What the status block says of the link between the namespaces.
run_split_link_status() {
    local dir="$SPLIT_NET_RUN_DIR/$$" shakes age interface
    if [ "$split_tunnel" -eq 0 ]; then
        echo "link: veth between the namespaces, not authenticated (anyone on it can send as either side)"
        return
    fi
    interface=$(run_split_built_peer_host "$split_build" TUNNEL_INTERFACE)
    shakes=$(split_net_wg_exec "$(split_net_ns "$$" clients)" "$dir/wg-clients.sock" \
        wg show "$interface" latest-handshakes 2>/dev/null | awk '{ print $2; exit }')
    if [[ "$shakes" =~ ^[1-9][0-9]*$ ]]; then
        age=$(($(date +%s) - shakes))
        echo "link: WireGuard $interface, authenticated (latest handshake $age s ago)"
    else
        echo "link: WireGuard $interface, no handshake yet: nothing has passed"
    fi
}

# Takes scripts/run's --tunnel, --delay and --loss, in pairs.
run_split_options() {
    while [ $# -ge 2 ]; do
        case "$1" in
            --tunnel) split_tunnel=1 ;;
            --delay) split_delay=$2 ;;
            --loss) split_loss=$2 ;;
        esac
        shift 2
    done
}
