#!/usr/bin/env bash
# The two-machine deployment from the packages: two fresh minimal Debian roots, one with
# ecoa-common + ecoa-peers, the other with ecoa-common + the clients' package built for the
# peers' address; apt resolves every dependency from Debian's packages.  The one settings
# file is edited on the peers' side, then each program runs from the installed files with
# its unit's exact ExecStart line, as its unit's own unprivileged user, the peers in one
# network namespace and the clients in another, joined by a link.  Both clients must
# answer, with real-time scheduling from their unit's ambient capability.
#
#   installed_split_test.sh PACKAGES_DIR SPLIT_NET_SCRIPT TMP_PARENT
set -euo pipefail
test_name=packaging.InstalledSplitRun
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

debs=$1 split_net=$2 tmp_parent=$3
need_root_and debootstrap chroot ip
# shellcheck source=scripts/lib/split-net.sh
source "$split_net"

mkdir -p "$tmp_parent"
tmp=$(cd "$(mktemp -d "$tmp_parent/split.XXXXXX")" && pwd)
pids=() users=()
net_up=0
cleanup() {
    stop_pids "${pids[@]}"
    [ "$net_up" -eq 0 ] || "$split_net" down $$ >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT

make_root "$tmp/peers"
make_root "$tmp/clients"
install_debs "$tmp/peers" "$(deb_of "$debs" ecoa-common_)" "$(deb_of "$debs" ecoa-peers_)"
install_debs "$tmp/clients" "$(deb_of "$debs" ecoa-common_)" "$(deb_of "$debs" ecoa-clients-)"
clients_deb=$(basename "$(deb_of "$debs" ecoa-clients-)")
[[ "$clients_deb" == "ecoa-clients-${SPLIT_NET_PEERS_ADDR}_"* ]] ||
    fail "the clients' package $clients_deb does not name the peers' address $SPLIT_NET_PEERS_ADDR"

# The operator's one edit on the peers' host: where the clients are.
sed -i "s/^ECOA_CLIENTS_HOST=.*/ECOA_CLIENTS_HOST=$SPLIT_NET_CLIENTS_ADDR/" "$tmp/peers/etc/default/ecoa"

"$split_net" up $$ >/dev/null || fail "no network namespaces (split-net.sh up)"
net_up=1
peers_ns=$(split_net_ns $$ peers)
clients_ns=$(split_net_ns $$ clients)

for unit in ecoa-monitor ecoa-pf-manager ecoa-dbserver; do
    run_unit "$tmp/peers" "$unit.service" "$peers_ns" "$tmp/$unit.log"
    pids+=($!) users+=("$tmp/peers:$(unit_value "$tmp/peers" "$unit.service" User)")
done
# A new database is seeded first (a second or so, longer on a busy host).
wait_for_line "$tmp/ecoa-dbserver.log" '^INFO - dbServer serving' 120 ||
    fail "dbServer did not serve: $(tail -20 "$tmp/ecoa-dbserver.log")"
mapfile -t client_units < <(cd "$tmp/clients/usr/lib/systemd/system" && ls ecoa-pd*.service)
[ ${#client_units[@]} -ge 2 ] || fail "the clients' package installed ${#client_units[@]} units"
for unit in "${client_units[@]}"; do
    run_unit "$tmp/clients" "$unit" "$clients_ns" "$tmp/$unit.log"
    pids+=($!) users+=("$tmp/clients:$(unit_value "$tmp/clients" "$unit" User)")
done

for unit in "${client_units[@]}"; do
    wait_for_line "$tmp/$unit.log" '^Response: [0-9]' 60 ||
        fail "$unit gave no answer: $(tail -20 "$tmp/$unit.log")"
    say "$unit answers: $(grep -m1 '^Response: ' "$tmp/$unit.log")"
    if grep -q 'runs without real-time scheduling' "$tmp/$unit.log"; then
        fail "$unit ran without real-time scheduling: its unit's ambient capability did not hold"
    fi
done
grep -q '^INFO - dbServer runs under SCHED_FIFO' "$tmp/ecoa-dbserver.log" ||
    fail "dbServer ran without real-time scheduling: $(head -5 "$tmp/ecoa-dbserver.log")"
for i in "${!pids[@]}"; do
    uid=$(awk '/^Uid:/ { print $2 }' "/proc/${pids[i]}/status")
    user=${users[i]#*:}
    [ "$uid" = "$(chroot "${users[i]%%:*}" id -u "$user")" ] || fail "pid ${pids[i]} runs as uid $uid, not as its unit's user $user"
done
wait_for_line "$tmp/ecoa-pf-manager.log" 'is up' 20 ||
    fail "PF_Manager saw no client up: $(tail -20 "$tmp/ecoa-pf-manager.log")"
say "both clients answer across the link, every program as its unit's own user"
