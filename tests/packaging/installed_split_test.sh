#!/usr/bin/env bash
# The two-machine deployment from the packages: two fresh minimal Debian roots, one with
# ecoa-common + ecoa-peers, the other with ecoa-common + the clients' package built for the
# peers' address; apt resolves every dependency from Debian's packages.  The one settings
# file is edited on the peers' side, then each program runs from the installed files with
# its unit's exact ExecStart line, as its unit's own unprivileged user, the peers in one
# network namespace and the clients in another, joined by a link.  Both clients must
# answer, with real-time scheduling from their unit's ambient capability.
# Then the same over the deployment's WireGuard link, set up as docs/TWO_MACHINES.md has the
# operator do it with each root's installed ecoa-wg and Debian's wireguard-tools,
# wireguard-go and nftables: keygen on each host, the public keys exchanged with `ecoa-wg
# peer KEY ADDRESS`, the link brought up with its unit's ExecStart= and ExecStartPost=
# lines (the tunnel's firewall rules), the namespaces joined only by the tunnel's
# underlying link.  Skipped with one line where there is no /dev/net/tun for wireguard-go.
#
#   installed_split_test.sh PACKAGES_DIR SPLIT_NET_SCRIPT TMP_PARENT
set -euo pipefail
test_name=packaging.InstalledSplitRun
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

debs=$1 split_net=$2 tmp_parent=$3
need_root_and debootstrap chroot ip
tunnel_tools="iproute2 wireguard-tools wireguard-go nftables"
prefetched+=" $tunnel_tools"
tunnel=1
if [ ! -c /dev/net/tun ]; then
    say "skipped: the run over the WireGuard link: no /dev/net/tun for wireguard-go"
    tunnel=0
fi
# shellcheck source=scripts/lib/split-net.sh
source "$split_net"

# in_root ROOT NETNS COMMAND...: COMMAND inside ROOT (as root) in network namespace NETNS,
# with a /proc of its own (wireguard-go starts itself again from /proc/self/exe), mounted
# in the mount namespace of `ip netns exec` only.
in_root() {
    local root=$1 ns=$2
    shift 2
    # shellcheck disable=SC2016  # expanded by the inner shell
    ip netns exec "$ns" sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$root" \
        env PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# tunnel_down: the link removed with the ExecStop= line of ecoa-wg@.service; wireguard-go
# ends with its interface, and is ended by its pid where that failed.
tunnel_down() {
    [ ${#wg_pids[@]} -gt 0 ] || return 0
    local stop
    stop=$(unit_value "$tmp/peers" ecoa-wg@.service ExecStop)
    # shellcheck disable=SC2086  # the unit's line, split at spaces as systemd does
    in_root "$tmp/peers" "$peers_ns" $stop >/dev/null 2>&1 || true
    # shellcheck disable=SC2086
    in_root "$tmp/clients" "$clients_ns" $stop >/dev/null 2>&1 || true
    stop_pids "${wg_pids[@]}"
    wg_pids=()
}

# tunnel_up ROLE ROOT NETNS: the unit ecoa-wg@ROLE.service's start, its lines as installed.
tunnel_up() {
    local role=$1 root=$2 ns=$3 line pid
    for key in ExecStart ExecStartPost; do
        line=$(unit_value "$root" ecoa-wg@.service "$key")
        line=${line//%i/$role}
        # shellcheck disable=SC2086  # the unit's line, split at spaces as systemd does
        in_root "$root" "$ns" $line >"$tmp/wg-$role.$key.log" 2>&1 ||
            fail "ecoa-wg@$role.service's $key=$line failed: $(cat "$tmp/wg-$role.$key.log")"
    done
    for pid in $(ip netns pids "$ns"); do
        grep -qx wireguard-go "/proc/$pid/comm" 2>/dev/null && wg_pids+=("$pid")
    done
    say "$role: $(cat "$tmp/wg-$role.ExecStart.log")"
}

mkdir -p "$tmp_parent"
tmp=$(cd "$(mktemp -d "$tmp_parent/split.XXXXXX")" && pwd)
pids=() users=() wg_pids=()
net_up=0
cleanup() {
    stop_pids "${pids[@]}"
    tunnel_down
    [ "$net_up" -eq 0 ] || "$split_net" down $$ >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT

make_root "$tmp/peers"
make_root "$tmp/clients"
# The peers' host has WireGuard's tools before the packages: ecoa-common's postinst makes its
# key pair.  The clients' host gets all in one go, in any order.
# shellcheck disable=SC2086  # a list of packages
install_debs "$tmp/peers" $tunnel_tools
install_debs "$tmp/peers" "$(deb_of "$debs" ecoa-common_)" "$(deb_of "$debs" ecoa-peers_)"
peers_private=$tmp/peers/etc/ecoa/wireguard/private.key
[ "$(stat -c %a:%U "$peers_private" 2>/dev/null)" = 600:root ] ||
    fail "installing ecoa-common beside wireguard-tools made no root-only key: $(ls -l "$peers_private" 2>&1); $(tail -5 "$tmp/peers/tmp/apt.log")"
installed_key=$(cat "$peers_private")
# shellcheck disable=SC2086  # a list of packages
install_debs "$tmp/clients" "$(deb_of "$debs" ecoa-common_)" "$(deb_of "$debs" ecoa-clients-)" $tunnel_tools
clients_deb=$(basename "$(deb_of "$debs" ecoa-clients-)")
[[ "$clients_deb" == "ecoa-clients-${SPLIT_NET_PEERS_ADDR}_"* ]] ||
    fail "the clients' package $clients_deb does not name the peers' address $SPLIT_NET_PEERS_ADDR"

# The operator's one edit on the peers' host: where the clients are.
sed -i "s/^ECOA_CLIENTS_HOST=.*/ECOA_CLIENTS_HOST=$SPLIT_NET_CLIENTS_ADDR/" "$tmp/peers/etc/default/ecoa"


# run_deployment LINK: runs the programs of both roots, the peers' in the peers' namespace,
# the clients' in the clients', and checks that both clients answer; $run names the logs.
run_deployment() {
    for unit in ecoa-monitor ecoa-pf-manager ecoa-dbserver; do
        run_unit "$tmp/peers" "$unit.service" "$peers_ns" "$tmp/$unit$run.log"
        pids+=($!) users+=("$tmp/peers:$(unit_value "$tmp/peers" "$unit.service" User)")
    done
    # A new database is seeded first (a second or so, longer on a busy host).
    wait_for_line "$tmp/ecoa-dbserver$run.log" '^INFO - dbServer serving' 120 ||
        fail "dbServer did not serve: $(tail -20 "$tmp/ecoa-dbserver$run.log")"
    mapfile -t client_units < <(cd "$tmp/clients/usr/lib/systemd/system" && ls ecoa-pd*.service)
    [ ${#client_units[@]} -ge 2 ] || fail "the clients' package installed ${#client_units[@]} units"
    for unit in "${client_units[@]}"; do
        run_unit "$tmp/clients" "$unit" "$clients_ns" "$tmp/$unit$run.log"
        pids+=($!) users+=("$tmp/clients:$(unit_value "$tmp/clients" "$unit" User)")
    done

    for unit in "${client_units[@]}"; do
        wait_for_line "$tmp/$unit$run.log" '^Response: [0-9]' 60 ||
            fail "$unit gave no answer: $(tail -20 "$tmp/$unit$run.log")"
        say "$unit answers: $(grep -m1 '^Response: ' "$tmp/$unit$run.log")"
        if grep -q 'runs without real-time scheduling' "$tmp/$unit$run.log"; then
            fail "$unit ran without real-time scheduling: its unit's ambient capability did not hold"
        fi
    done
    grep -q '^INFO - dbServer runs under SCHED_FIFO' "$tmp/ecoa-dbserver$run.log" ||
        fail "dbServer ran without real-time scheduling: $(head -5 "$tmp/ecoa-dbserver$run.log")"
    for i in "${!pids[@]}"; do
        uid=$(awk '/^Uid:/ { print $2 }' "/proc/${pids[i]}/status")
        user=${users[i]#*:}
        [ "$uid" = "$(chroot "${users[i]%%:*}" id -u "$user")" ] || fail "pid ${pids[i]} runs as uid $uid, not as its unit's user $user"
    done
    wait_for_line "$tmp/ecoa-pf-manager$run.log" 'is up' 20 ||
        fail "PF_Manager saw no client up: $(tail -20 "$tmp/ecoa-pf-manager$run.log")"
    say "both clients answer across the $1, every program as its unit's own user"
}

"$split_net" up $$ >/dev/null || fail "no network namespaces (split-net.sh up)"
net_up=1
peers_ns=$(split_net_ns $$ peers)
clients_ns=$(split_net_ns $$ clients)
run=""
run_deployment link

[ "$tunnel" -eq 1 ] || exit 0
tunnel_started=$SECONDS
stop_pids "${pids[@]}"
pids=() users=()
"$split_net" down $$ >/dev/null
"$split_net" up $$ --underlay >/dev/null || fail "no network namespaces (split-net.sh up --underlay)"
# What the hosts' kernels give wireguard-go; a root has no device nodes of its own.
for root in "$tmp/peers" "$tmp/clients"; do
    mkdir -p "$root/dev/net"
    mknod -m 0600 "$root/dev/net/tun" c 10 200
done
# The operator's steps: each host's keys, then each names the other's public key and
# address on the underlying network, then the link's unit.
peers_key=$(in_root "$tmp/peers" "$peers_ns" ecoa-wg keygen) || fail "ecoa-wg keygen on the peers' host: $peers_key"
clients_key=$(in_root "$tmp/clients" "$clients_ns" ecoa-wg keygen) || fail "ecoa-wg keygen on the clients' host: $clients_key"
peers_key=${peers_key##* } clients_key=${clients_key##* }
[ "$(cat "$peers_private")" = "$installed_key" ] || fail "ecoa-wg keygen replaced the key made at install"
[ "$(stat -c %a:%U "$tmp/clients/etc/ecoa/wireguard/private.key")" = 600:root ] ||
    fail "the clients' private key is not root-only: $(ls -l "$tmp/clients/etc/ecoa/wireguard/private.key")"
in_root "$tmp/peers" "$peers_ns" ecoa-wg peer "$clients_key" "$SPLIT_NET_UNDERLAY_CLIENTS_ADDR" >/dev/null ||
    fail "ecoa-wg peer on the peers' host"
in_root "$tmp/clients" "$clients_ns" ecoa-wg peer "$peers_key" "$SPLIT_NET_UNDERLAY_PEERS_ADDR" >/dev/null ||
    fail "ecoa-wg peer on the clients' host"
tunnel_up peers "$tmp/peers" "$peers_ns"
tunnel_up clients "$tmp/clients" "$clients_ns"
run=.tunnel
run_deployment "WireGuard link"
for side in peers clients; do
    ns=$(split_net_ns $$ $side)
    rules=$(ip netns exec "$ns" nft list table ip pd_deployment) ||
        fail "the tunnel's rules are not loaded on the $side' side"
    grep -Eq 'udp dport [0-9]+ counter packets [1-9].*the tunnel' <<<"$rules" ||
        fail "no WireGuard packet reached the $side' side through its rules: $rules"
    if grep -E 'counter packets [1-9].* drop' <<<"$rules"; then
        fail "the tunnel's rules on the $side' side dropped the deployment's datagrams: $rules"
    fi
    in_root "$tmp/$side" "$ns" ecoa-wg status | grep -q 'latest handshake' ||
        fail "ecoa-wg status on the $side' side shows no handshake"
done
say "the WireGuard link is up with the installed ecoa-wg and its unit's lines, the tunnel's rules loaded on both sides ($((SECONDS - tunnel_started)) s)"
