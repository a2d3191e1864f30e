# shellcheck shell=bash
# A hot standby of a server of scripts/lib/postgres.sh (which this sources): a base backup
# of the primary taken with pg_basebackup over the primary's Unix socket, started as a
# streaming replica in a folder of its own (Unix socket only), for the tests and the
# benchmarks of a replicated server.
#
#   postgres_start_standby PRIMARY_DIR DIR   pg_basebackup from PRIMARY_DIR into DIR, then
#                                            start it as a hot standby streaming from it
#   postgres_stop_primary PRIMARY_DIR        stop the primary (fast), keeping its folder
#   postgres_stop DIR                        (postgres.sh) stop either and remove its folder

# shellcheck source=scripts/lib/postgres.sh
source "$(dirname "${BASH_SOURCE[0]}")/postgres.sh"

postgres_start_standby() {
    local primary=$1 dir=$2 bin
    bin=$(postgres_bin_dir) || return 1
    mkdir -p "$dir" || return 1
    [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$dir"
    chmod 700 "$dir"
    # -R writes standby.signal and the primary_conninfo that streams from the primary.
    postgres_as_owner "$bin/pg_basebackup" -h "$primary" -U dbserver_owner -D "$dir/data" \
        -R -X stream -c fast >"$dir/basebackup.log" 2>&1 || {
        echo "postgres: pg_basebackup from $primary failed, see $dir/basebackup.log:" >&2
        tail -5 "$dir/basebackup.log" >&2
        return 1
    }
    postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses= -c unix_socket_directories=$dir -c fsync=off -c hot_standby=on" \
        start >"$dir/pg_ctl.log" 2>&1 || {
        echo "postgres: the standby did not start, see $dir/server.log:" >&2
        tail -5 "$dir/server.log" >&2
        return 1
    }
    local _
    for _ in $(seq 100); do
        [ "$("$bin/psql" -X -A -t -h "$dir" -U dbserver_owner -d dbserver \
            -c 'SELECT status FROM pg_stat_wal_receiver' 2>/dev/null)" = streaming ] && return 0
        sleep 0.1
    done
    echo "postgres: the standby in $dir does not stream from $primary, see $dir/server.log" >&2
    return 1
}

postgres_stop_primary() {
    local dir=$1 bin
    bin=$(postgres_bin_dir) || return 1
    postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 30 -m fast stop >>"$dir/pg_ctl.log" 2>&1
}
