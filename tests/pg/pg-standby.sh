#!/usr/bin/env bash
# A throwaway PostgreSQL server that is a standby: a fresh cluster started in
# recovery (standby.signal, no primary to follow), which takes sessions and
# reads but refuses every write, as a set's standby does.  For the tests of
# what a session does when the server it reaches is not the primary.
#
#   pg-standby.sh start DIR   start it on a Unix socket (no TCP) and write
#                             DIR/server.info (the socket folder, the port,
#                             the server's folder)
#   pg-standby.sh stop DIR    stop it and remove its files and DIR
#
# The superuser is "postgres", trusted on the socket.  Run as root, the
# server runs as the user "postgres".
set -euo pipefail
command=${1:-}
dir=${2:-}
[[ -n $command && -n $dir ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir=$(realpath -m "$dir")
port=54331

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
    local home=""
    [[ -f $dir/server.info ]] && home=$(sed -n 3p "$dir/server.info")
    if [[ -n $home && -f $home/data/postmaster.pid ]]; then
        as_owner "$bin/pg_ctl" -D "$home/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    # Only a folder this script made.
    [[ $home == */vantor-standby.* ]] && rm -rf "$home"
    rm -rf "$dir"
}

case $command in
start)
    stop
    mkdir -p "$dir"
    home=$(mktemp -d "${TMPDIR:-/tmp}/vantor-standby.XXXXXX")
    chmod 755 "$home"
    [[ $(id -u) -eq 0 ]] && chown postgres "$home"
    as_owner "$bin/initdb" -D "$home/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$home/initdb.log" 2>&1 || { cat "$home/initdb.log" >&2; rm -rf "$home"; exit 1; }
    as_owner touch "$home/data/standby.signal"
    # -w waits until the server takes sessions, which a standby does once
    # it reached a consistent state (at once: it has nothing to replay).
    as_owner "$bin/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 60 \
        -o "-p $port -c listen_addresses= -c unix_socket_directories=$home -c fsync=off \
            -c hot_standby=on -c shared_buffers=16MB" \
        start >/dev/null || { cat "$home/server.log" >&2; rm -rf "$home"; exit 1; }
    printf '%s\n%s\n%s\n' "$home" "$port" "$home" >"$dir/server.info"
    chmod a+r "$dir/server.info"
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
