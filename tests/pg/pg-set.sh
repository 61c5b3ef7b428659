#!/usr/bin/env bash
# A throwaway set of PostgreSQL servers with automatic failover for the
# tests: a pg_auto_failover monitor and two data nodes (a primary and its
# synchronous standby), each a "pg_autoctl ... --run" process of its own
# with its own data folder, on loopback ports below 32768, with the
# monitor's timeouts cut so that a failover takes seconds.  No service of
# the machine is started.
#
#   pg-set.sh start DIR          build and start the set; write DIR/server.info
#                                (as pg-server.sh does, of the primary, then
#                                the set's hosts and ports for libpq) and
#                                DIR/odbcinst.ini
#   pg-set.sh primary DIR        print the port of the node the monitor has
#                                as primary
#   pg-set.sh kill-primary DIR   kill -9 every process of the primary's node
#                                (its pg_autoctl and its server); print the
#                                node's name
#   pg-set.sh switchover DIR     a planned switchover: the standby becomes the
#                                primary and the primary its standby
#   pg-set.sh restart NODE DIR   start a killed node again (it rejoins the set
#                                as a standby: the set's own work)
#   pg-set.sh state NODE DIR     print the state the node last reported to the
#                                monitor ("secondary", "primary", ...)
#   pg-set.sh stop DIR           stop it all and remove its files and DIR
#
# The superuser is "postgres", trusted on loopback.  Run as root, the set
# runs as the user "postgres".  pg_autoctl keeps its files under the set's
# folder (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR), not in a home.
set -euo pipefail
command=${1:-}
node_arg=""
if [[ $command == restart || $command == state ]]; then
    node_arg=${2:-}
    shift
fi
dir=${2:-}
[[ -n $command && -n $dir ]] || {
    echo "usage: $0 start|primary|kill-primary|switchover|stop DIR, $0 restart|state NODE DIR" >&2
    exit 2
}
dir=$(realpath -m "$dir")

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $bin/pg_ctl ]] || { echo "PostgreSQL server programs not found (package postgresql)" >&2; exit 1; }
command -v pg_autoctl >/dev/null || {
    echo "pg_autoctl not found (packages pg-auto-failover-cli, postgresql-15-auto-failover)" >&2
    exit 1
}

as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# pg_autoctl with the set's own folders for its files.
autoctl() {
    as_owner env XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" \
        XDG_RUNTIME_DIR="$home/run" PGHOST=localhost pg_autoctl "$@"
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
    local seconds=$1 started=$SECONDS
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS - started < seconds)) || return 1
        sleep 0.2
    done
}

monitor_sql() {
    as_owner "$bin/psql" -X -Atq -h localhost -p "$monitor_port" -U postgres -d pg_auto_failover \
        -c "$1"
}

node_state() { # name state: the monitor has the node reported in that state
    [[ $(monitor_sql "SELECT reportedstate FROM pgautofailover.node WHERE nodename = '$1'") == "$2" ]]
}

# A port below 32768 that nothing listens on, from a start that differs
# between runs.
free_port() {
    local port
    for ((try = 0; try < 200; try++)); do
        port=$((20000 + (RANDOM % 12000)))
        if ! ss -Htln "sport = :$port" | grep -q .; then
            echo "$port"
            return
        fi
    done
    echo "no free port found" >&2
    exit 1
}

load() {
    [[ -f $dir/set.info ]] || { echo "no set in $dir" >&2; exit 1; }
    # shellcheck source=/dev/null
    source "$dir/set.info"
}

# Starts a node's (or the monitor's) pg_autoctl in a session of its own, so
# that all its processes are found by that session; its id is noted.
start_node() { # name, then the pg_autoctl arguments
    local name=$1
    shift
    as_owner env XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" \
        XDG_RUNTIME_DIR="$home/run" PGHOST=localhost \
        setsid sh -c 'echo $$ >"$0"; exec pg_autoctl "$@"' "$home/$name.session" "$@" \
        >>"$home/$name.log" 2>&1 </dev/null &
    wait_for 10 test -s "$home/$name.session"
}

# Every process of a node: those of its session.
node_pids() {
    local session
    session=$(cat "$home/$1.session" 2>/dev/null) || return 0
    ps -s "$session" -o pid= 2>/dev/null || true
}

kill_node() { # name signal
    local pids
    pids=$(node_pids "$1")
    [[ -n $pids ]] && kill "-$2" $pids 2>/dev/null || true
}

stop() {
    [[ -f $dir/set.info ]] || { rm -rf "$dir"; return; }
    load
    local name
    for name in node1 node2 monitor; do kill_node "$name" TERM; done
    for ((i = 0; i < 50; i++)); do
        [[ -z $(node_pids node1)$(node_pids node2)$(node_pids monitor) ]] && break
        sleep 0.1
    done
    for name in node1 node2 monitor; do kill_node "$name" KILL; done
    [[ $home == */vantor-set.* ]] && rm -rf "$home"
    rm -rf "$dir"
}

create_node() { # name port
    start_node "$1" create postgres --pgdata "$home/$1" --pgport "$2" --pgctl "$bin/pg_ctl" \
        --hostname localhost --name "$1" --dbname postgres --auth trust --no-ssl \
        --monitor "postgres://autoctl_node@localhost:$monitor_port/pg_auto_failover?sslmode=disable" \
        --run
}

case $command in
start)
    stop
    mkdir -p "$dir"
    home=$(mktemp -d "${TMPDIR:-/tmp}/vantor-set.XXXXXX")
    chmod 755 "$home"
    [[ $(id -u) -eq 0 ]] && chown postgres "$home"
    as_owner mkdir -m 700 "$home/run"
    monitor_port=$(free_port)
    port1=$(free_port)
    port2=$(free_port)
    while [[ $port1 == "$monitor_port" ]]; do port1=$(free_port); done
    while [[ $port2 == "$monitor_port" || $port2 == "$port1" ]]; do port2=$(free_port); done
    printf 'home=%s\nmonitor_port=%s\nport1=%s\nport2=%s\n' "$home" "$monitor_port" "$port1" \
        "$port2" >"$dir/set.info"
    fail() {
        echo "$1" >&2
        tail -n 30 "$home"/*.log >&2 2>/dev/null || true
        stop
        exit 1
    }
    autoctl create monitor --pgdata "$home/monitor" --pgport "$monitor_port" --pgctl "$bin/pg_ctl" \
        --hostname localhost --auth trust --no-ssl >"$home/monitor-create.log" 2>&1 ||
        fail "the monitor could not be made"
    # A node is taken for dead after 3 s without an answer (1 s apart), a
    # primary that cannot be reached for 2 s more is demoted: a failover in
    # a few seconds instead of the better part of a minute.
    as_owner sh -c "cat >>'$home/monitor/postgresql.conf'" <<'CONF'
pgautofailover.health_check_period = 1000
pgautofailover.health_check_timeout = 1000
pgautofailover.health_check_max_retries = 1
pgautofailover.health_check_retry_delay = 500
pgautofailover.node_considered_unhealthy_timeout = 3000
pgautofailover.primary_demote_timeout = 2000
pgautofailover.startup_grace_period = 2000
CONF
    start_node monitor run --pgdata "$home/monitor"
    wait_for 60 monitor_sql "SELECT 1" || fail "the monitor did not start"
    create_node node1 "$port1"
    wait_for 60 node_state node1 single || fail "the first node did not start"
    # The standby copies the primary from a checkpoint: one made at once,
    # not spread over minutes.
    as_owner "$bin/psql" -X -q -h localhost -p "$port1" -U postgres -d postgres \
        -c "ALTER SYSTEM SET checkpoint_completion_target = 0" -c "SELECT pg_reload_conf()" \
        >/dev/null
    create_node node2 "$port2"
    wait_for 120 node_state node2 secondary || fail "the second node did not become a standby"
    wait_for 30 node_state node1 primary || fail "the first node did not become the primary"
    driver=$(find /usr/lib -name psqlodbcw.so -print -quit)
    [[ -n $driver ]] || fail "psqlODBC not found (package odbc-postgresql)"
    cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$driver
INI
    printf '%s\n%s\n%s\n%s\n%s\n' localhost "$port1" "$home" localhost,localhost "$port1,$port2" \
        >"$dir/server.info"
    chmod a+r "$dir/odbcinst.ini" "$dir/server.info" "$dir/set.info"
    ;;
primary)
    load
    monitor_sql "SELECT nodeport FROM pgautofailover.node WHERE reportedstate IN
        ('primary', 'single', 'wait_primary') AND goalstate IN ('primary', 'single', 'wait_primary')"
    ;;
kill-primary)
    load
    port=$(monitor_sql "SELECT nodeport FROM pgautofailover.node WHERE goalstate IN
        ('primary', 'single', 'wait_primary')")
    [[ -n $port ]] || { echo "the set has no primary" >&2; exit 1; }
    name=node1
    [[ $port == "$port2" ]] && name=node2
    kill_node "$name" KILL
    echo "$name"
    ;;
switchover)
    load
    autoctl perform switchover --pgdata "$home/monitor" >>"$home/switchover.log" 2>&1 ||
        { tail -n 20 "$home/switchover.log" >&2; exit 1; }
    ;;
restart)
    load
    [[ $node_arg == node1 || $node_arg == node2 ]] || { echo "no node $node_arg" >&2; exit 2; }
    kill_node "$node_arg" KILL
    start_node "$node_arg" run --pgdata "$home/$node_arg"
    ;;
state)
    load
    monitor_sql "SELECT reportedstate FROM pgautofailover.node WHERE nodename = '$node_arg'"
    ;;
stop)
    if [[ -f $dir/set.info ]]; then load; fi
    stop
    ;;
*)
    echo "usage: $0 start|primary|kill-primary|switchover|stop DIR, $0 restart|state NODE DIR" >&2
    exit 2
    ;;
esac
