#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, and the ODBC set-up that
# reaches it.
#
#   pg-server.sh start DIR   initdb into DIR/data, start the server on a Unix
#                            socket in DIR (no TCP), write DIR/odbcinst.ini
#   pg-server.sh stop DIR    stop it and remove DIR
#
# Run as root, the server runs as the user "postgres" (initdb refuses root).
# Tests reach it with ODBCSYSINI=DIR and a DSN of their own (see
# tests/pg/PgServer.h); the superuser is "postgres", trusted on the socket.
set -euo pipefail
command=${1:-}
dir=${2:-}
[[ -n $command && -n $dir ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir=$(realpath -m "$dir")
port=54329

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $bin/initdb ]] || { echo "PostgreSQL server programs not found (package postgresql)" >&2; exit 1; }

as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop() {
    if [[ -f $dir/data/postmaster.pid ]]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

case $command in
start)
    stop
    mkdir -p "$dir"
    [[ $(id -u) -eq 0 ]] && chown postgres "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -c listen_addresses= -c unix_socket_directories=$dir -c fsync=off \
            -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
        start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    driver=$(find /usr/lib -name psqlodbcw.so -print -quit)
    [[ -n $driver ]] || { echo "psqlODBC not found (package odbc-postgresql)" >&2; exit 1; }
    cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$driver
INI
    printf '%s\n%s\n' "$dir" "$port" >"$dir/server.info"
    chmod a+r "$dir/odbcinst.ini" "$dir/server.info"
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
