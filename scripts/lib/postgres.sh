# shellcheck shell=bash
# A PostgreSQL server of its own for dbServer, in a folder that holds everything (cluster,
# log, Unix socket): no TCP port, nothing outside the folder.  Sourced by scripts/run, the
# benchmarks and the tests.  The server refuses to run as root, so as root it runs as the
# unprivileged user `nobody`.
#
#   postgres_folder      makes a new folder for it (printed), that the server's user can reach
#   postgres_start DIR   initdb and start in DIR (from postgres_folder), with POSTGRES_TIED set
#                        as a child that stops when the calling shell ends, however it ends; the roles: dbserver_owner (the cluster's
#                        superuser, seeds the table) and dbserver_reader (only SELECT on
#                        iTable, granted by the seed); database dbserver.
#                        With POSTGRES_CPUS (a list for taskset) and POSTGRES_NICE (a nice
#                        value) the server takes those CPUs and that weight, which every
#                        process it starts from then on (each session's) inherits.
#   postgres_dsn DIR ROLE  the DSN of ROLE on that server
#   postgres_restart DIR stop (fast) and start again
#   postgres_stop DIR    stop the server (fast) and remove DIR

postgres_bin_dir() {
    local d
    d=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -1)
    [ -x "$d/initdb" ] || {
        echo "postgres: no initdb under /usr/lib/postgresql/*/bin: run scripts/install-deps" >&2
        return 1
    }
    echo "$d"
}

# Runs a command as the server's user.
postgres_as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

postgres_folder() {
    local top
    postgres_remove_stale
    top=$(mktemp -d "${TMPDIR:-/tmp}/dbserver-postgres.XXXXXX") || return 1
    chmod 711 "$top" # the server's user passes through to its own folder inside
    echo "${POSTGRES_OWNER_PID:-$$}" >"$top/owner"
    echo "$top/pg"
}

# The folders whose owner (the process that made them: POSTGRES_OWNER_PID, else the calling
# shell) has ended without stopping its server, killed perhaps: the server is stopped and the
# folder removed.  A folder without its owner's pid yet is being made, unless it is older
# than ten minutes.
postgres_remove_stale() {
    local top owner bin
    for top in "${TMPDIR:-/tmp}"/dbserver-postgres.*; do
        [ -d "$top" ] || continue
        owner=$(cat "$top/owner" 2>/dev/null || true)
        if [ -n "$owner" ]; then
            ! kill -0 "$owner" 2>/dev/null || continue
        elif [ -z "$(find "$top" -maxdepth 0 -mmin +10)" ]; then
            continue
        fi
        if [ -f "$top/pg/data/postmaster.pid" ] && bin=$(postgres_bin_dir); then
            postgres_as_owner "$bin/pg_ctl" -D "$top/pg/data" -m immediate stop >/dev/null 2>&1 || true
        fi
        rm -rf "$top" && echo "postgres: removed $top, left by a run that ended without stopping its server" >&2
    done
}

postgres_dsn() { echo "host=$1 dbname=dbserver user=$2"; }

postgres_start() {
    local dir=$1 bin
    bin=$(postgres_bin_dir) || return 1
    mkdir -p "$dir" || return 1
    [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$dir"
    chmod 700 "$dir"
    # Trust on the socket alone: the folder is private to the server's user (and root).
    postgres_as_owner "$bin/initdb" -D "$dir/data" -U dbserver_owner --auth=trust -E UTF8 \
        --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
        echo "postgres: initdb failed, see $dir/initdb.log:" >&2
        tail -5 "$dir/initdb.log" >&2
        return 1
    }
    local settings=(-c listen_addresses= -c "unix_socket_directories=$dir" -c fsync=off)
    if [ -n "${POSTGRES_TIED:-}" ]; then
        # Tied to the calling shell: the server stops (fast) when it ends, however it ends.
        postgres_as_owner setpriv --pdeathsig INT -- "$bin/postgres" -D "$dir/data" "${settings[@]}" \
            >>"$dir/server.log" 2>&1 </dev/null &
        # Not one of the caller's jobs: its plain `wait` does not wait for the server.
        disown $!
        local _
        for _ in $(seq 600); do
            "$bin/pg_isready" -q -h "$dir" -t 1 && break
            kill -0 $! 2>/dev/null || break
            sleep 0.1
        done
    else
        postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "${settings[*]@Q}" start >"$dir/pg_ctl.log" 2>&1
    fi
    "$bin/pg_isready" -q -h "$dir" -t 5 || {
        echo "postgres: the server did not start, see $dir/server.log:" >&2
        tail -5 "$dir/server.log" >&2
        return 1
    }
    postgres_place "$dir" || return 1
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -U dbserver_owner -d postgres <<'SQL' >/dev/null || {
CREATE DATABASE dbserver;
CREATE ROLE dbserver_reader LOGIN;
SQL
        echo "postgres: cannot create the database and roles" >&2
        return 1
    }
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -U dbserver_owner -d dbserver <<'SQL' >/dev/null || {
REVOKE ALL ON DATABASE dbserver FROM PUBLIC;
GRANT CONNECT ON DATABASE dbserver TO dbserver_reader;
REVOKE ALL ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO dbserver_reader;
ALTER ROLE dbserver_reader SET default_transaction_read_only = on;
-- A role may signal its own other sessions and read their statements: not the serving role
-- (see peers/dbServer/README.md, "The role to serve as").
REVOKE EXECUTE ON FUNCTION pg_catalog.pg_terminate_backend(integer, bigint),
    pg_catalog.pg_cancel_backend(integer), pg_catalog.pg_prepared_statement(),
    pg_catalog.pg_stat_get_activity(integer), pg_catalog.pg_stat_get_backend_activity(integer),
    pg_catalog.txid_current(), pg_catalog.pg_current_xact_id() FROM PUBLIC;
REVOKE SELECT ON pg_catalog.pg_prepared_statements, pg_catalog.pg_stat_activity FROM PUBLIC;
SQL
        echo "postgres: cannot restrict the reader role" >&2
        return 1
    }
}

# The CPUs and weight of POSTGRES_CPUS and POSTGRES_NICE for the server in DIR (its main
# process: the sessions it starts inherit them).  Not real-time: a server's processes wait
# for each other (spinlocks), and one step of a statement may run for seconds.
postgres_place() {
    local dir=$1 pid
    [ -n "${POSTGRES_CPUS:-}${POSTGRES_NICE:-}" ] || return 0
    pid=$(head -1 "$dir/data/postmaster.pid" 2>/dev/null)
    [ -n "$pid" ] || {
        echo "postgres: no postmaster.pid in $dir/data: cannot place the server" >&2
        return 1
    }
    if [ -n "${POSTGRES_CPUS:-}" ]; then
        taskset -a -p -c "$POSTGRES_CPUS" "$pid" >/dev/null || {
            echo "postgres: cannot place the server on CPU(s) $POSTGRES_CPUS" >&2
            return 1
        }
    fi
    if [ -n "${POSTGRES_NICE:-}" ]; then
        renice -n "$POSTGRES_NICE" -p "$pid" >/dev/null || {
            echo "postgres: cannot give the server nice $POSTGRES_NICE: run as root, or without it" >&2
            return 1
        }
    fi
}

postgres_restart() {
    local dir=$1 bin
    bin=$(postgres_bin_dir) || return 1
    postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -m fast \
        restart >>"$dir/pg_ctl.log" 2>&1 && postgres_place "$dir"
}

postgres_stop() {
    local dir=$1 bin
    [ -n "$dir" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ] && bin=$(postgres_bin_dir); then
        postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 30 -m fast stop >>"$dir/pg_ctl.log" 2>&1 ||
            postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    # The folder that postgres_folder made around it.
    case "$(dirname "$dir")" in
        */dbserver-postgres.*) rm -rf "$(dirname "$dir")" ;;
    esac
}

# dbServer's options for the server in DIR, one a line: it serves as the reader and seeds
# as the owner (which grants the reader SELECT on the new table).
postgres_dbserver_options() {
    printf '%s\n' --engine postgresql --dsn "$(postgres_dsn "$1" dbserver_reader)" \
        --seed --seed-dsn "$(postgres_dsn "$1" dbserver_owner)"
}
