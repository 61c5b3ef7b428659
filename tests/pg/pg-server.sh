#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, and the ODBC set-up that
# reaches it.
#
#   pg-server.sh start DIR   start a server on a Unix socket (no TCP) and write
#                            DIR/server.info (the socket folder, the port,
#                            the server's folder) and DIR/odbcinst.ini
#   pg-server.sh stop DIR    stop it and remove its files and DIR
#
# The server's own files (data, socket, log) live in a private folder under
# the system's temporary folder, which the server's user can always reach
# whoever runs this and wherever DIR lies (a checkout under /root, say).
# Run as root, the server runs as the user "postgres" (initdb refuses root).
# With VANTOR_PG_SOCKET_PARENT (the demo gives /run as root) the socket goes
# to a private folder there instead: a service with a /tmp of its own
# (PrivateTmp=, as the workers' unit has) does not see the server's.
# Tests reach it with ODBCSYSINI=DIR and a DSN of their own, or through
# libpq at the socket folder (see tests/pg/PgServer.h); the superuser is
# "postgres", trusted on the socket.  Members of the role vantor_passworded
# log in with their password only (scram-sha-256), for the tests that follow
# a password through the programs.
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
    local home="" sockets=""
    if [[ -f $dir/server.info ]]; then
        sockets=$(sed -n 1p "$dir/server.info")
        home=$(sed -n 3p "$dir/server.info")
        [[ -n $home ]] || home=$sockets
    fi
    if [[ -n $home && -f $home/data/postmaster.pid ]]; then
        as_owner "$bin/pg_ctl" -D "$home/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    # Only folders this script made.
    for folder in "$home" "$sockets"; do
        [[ $folder == */vantor-pg.* ]] && rm -rf "$folder"
    done
    rm -rf "$dir"
}

case $command in
start)
    stop
    mkdir -p "$dir"
    home=$(mktemp -d "${TMPDIR:-/tmp}/vantor-pg.XXXXXX")
    chmod 755 "$home"
    [[ $(id -u) -eq 0 ]] && chown postgres "$home"
    sockets=$home
    if [[ -n ${VANTOR_PG_SOCKET_PARENT:-} ]]; then
        sockets=$(mktemp -d "$VANTOR_PG_SOCKET_PARENT/vantor-pg.XXXXXX")
        chmod 755 "$sockets"
        [[ $(id -u) -eq 0 ]] && chown postgres "$sockets"
    fi
    as_owner "$bin/initdb" -D "$home/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$home/initdb.log" 2>&1 || { cat "$home/initdb.log" >&2; rm -rf "$home" "$sockets"; exit 1; }
    hba=$home/data/pg_hba.conf
    as_owner sh -c "{ echo 'local all +vantor_passworded scram-sha-256'; cat '$hba'; } >'$hba.new' && mv '$hba.new' '$hba'"
    as_owner "$bin/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 60 \
        -o "-p $port -c listen_addresses= -c unix_socket_directories=$sockets -c fsync=off \
            -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
        start >/dev/null || { cat "$home/server.log" >&2; rm -rf "$home" "$sockets"; exit 1; }
    "$bin/psql" -q -h "$sockets" -p "$port" -U postgres -d postgres \
        -c "CREATE ROLE vantor_passworded NOLOGIN" >/dev/null
    driver=$(find /usr/lib -name psqlodbcw.so -print -quit)
    [[ -n $driver ]] || { echo "psqlODBC not found (package odbc-postgresql)" >&2; exit 1; }
    cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$driver
INI
    printf '%s\n%s\n%s\n' "$sockets" "$port" "$home" >"$dir/server.info"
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
