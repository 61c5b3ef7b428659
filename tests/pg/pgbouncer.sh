#!/usr/bin/env bash
# A PgBouncer in front of the tests' PostgreSQL server (pg-server.sh), so
# that tests reach the server through a pooler as an installation may.
#
#   pgbouncer.sh start DIR SERVER_DIR PROGRAM [MODE [PORT]]
#       pool the server that SERVER_DIR tells of, in MODE (session by
#       default), on a Unix socket (no TCP) at PORT (default 54339), with
#       the pgbouncer program PROGRAM; write DIR/server.info and
#       DIR/odbcinst.ini as pg-server.sh does, so that tests given
#       VANTOR_PG_DIR=DIR go through the pooler
#   pgbouncer.sh stop DIR
#       stop it and remove its files and DIR
#
# Every user name logs in as the server's superuser "postgres", trusted.
# Run as root, the pooler runs as the user "postgres" (it refuses root).
set -euo pipefail
command=${1:-}
dir=${2:-}
usage() { echo "usage: $0 start DIR SERVER_DIR PROGRAM [MODE [PORT]] | stop DIR" >&2; exit 2; }
[[ -n $command && -n $dir ]] || usage
dir=$(realpath -m "$dir")

stop() {
    local home=""
    [[ -f $dir/server.info ]] && home=$(sed -n 1p "$dir/server.info")
    if [[ -n $home && -f $home/pgbouncer.pid ]]; then
        local pid
        pid=$(cat "$home/pgbouncer.pid")
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    # Only a folder this script made.
    [[ $home == */vantor-pgbouncer.* ]] && rm -rf "$home"
    rm -rf "$dir"
}

case $command in
start)
    server=${3:-}
    program=${4:-}
    mode=${5:-session}
    port=${6:-54339}
    [[ -n $server && -n $program ]] || usage
    [[ -x $program ]] || { echo "pgbouncer program $program not found" >&2; exit 1; }
    [[ -f $server/server.info ]] || { echo "no PostgreSQL test server at $server" >&2; exit 1; }
    stop
    mkdir -p "$dir"
    home=$(mktemp -d "${TMPDIR:-/tmp}/vantor-pgbouncer.XXXXXX")
    chmod 755 "$home"
    as=()
    if [[ $(id -u) -eq 0 ]]; then
        chown postgres "$home"
        as=(-u postgres)
    fi
    # Pools as large as the tests' runs need (a worker's run process holds
    # several sessions); server sessions left idle go soon, so that the
    # pooler never holds the server's connections for databases dropped.
    cat >"$home/pgbouncer.ini" <<INI
[databases]
* = host=$(sed -n 1p "$server/server.info") port=$(sed -n 2p "$server/server.info") user=postgres

[pgbouncer]
listen_addr =
listen_port = $port
unix_socket_dir = $home
auth_type = any
pool_mode = $mode
max_client_conn = 400
default_pool_size = 150
server_idle_timeout = 2
ignore_startup_parameters = extra_float_digits
logfile = $home/pgbouncer.log
pidfile = $home/pgbouncer.pid
INI
    chmod a+r "$home/pgbouncer.ini"
    # Its output goes to its log: the daemon keeps no descriptor of the
    # caller's (whose reader would otherwise wait for it to end).
    "$program" -d "${as[@]}" "$home/pgbouncer.ini" </dev/null >/dev/null 2>&1 ||
        { cat "$home/pgbouncer.log" >&2 2>/dev/null; rm -rf "$home"; exit 1; }
    for _ in $(seq 200); do
        [[ -S $home/.s.PGSQL.$port ]] && break
        sleep 0.05
    done
    [[ -S $home/.s.PGSQL.$port ]] ||
        { echo "pgbouncer did not start:" >&2; cat "$home/pgbouncer.log" >&2; exit 1; }
    cp "$server/odbcinst.ini" "$dir/odbcinst.ini"
    printf '%s\n%s\n' "$home" "$port" >"$dir/server.info"
    chmod a+r "$dir/odbcinst.ini" "$dir/server.info"
    ;;
stop)
    stop
    ;;
*)
    usage
    ;;
esac
