#!/usr/bin/env bash
# The queue at the network's edges, over and over, on a throwaway PostgreSQL
# demo with a fault proxy (bench/fault_proxy) between every program and the
# server, while 2 workers of 2 slots carry out VIRI01 runs of 100 lines
# (over-receipt guard off, so that a line received twice would show):
#   1. CLAIMS claim sessions of running runs, at random moments, made half
#      open (the server's side closed, the client's left open and mute, as a
#      NAT that forgot the flow) or ended by the server;
#   2. CUTS connections of running runs (any of their sessions) cut;
#   3. RESTARTS immediate restarts of the server while runs go.
# At the end: every run done exactly once (one history attempt done, its
# lines received once), no entry left queued or running, none ended refused
# or failed, no history row left started; the figures are printed.
#
#   bash bench/queue_fault_soak.sh [CLAIMS] [CUTS] [RESTARTS] [BUILD-DIR]
#        (defaults: 100, 100, 30; build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
claims=${1:-100} cuts=${2:-100} restarts=${3:-30}
build=$(realpath "${4:-$here/../build}")
[[ -x $build/bench/fault_proxy ]] || { echo "no $build/bench/fault_proxy: build with tests" >&2; exit 2; }
source "$here/queue_demo.sh"

# Every program reaches the server through the proxy.
coproc PROXY { "$build/bench/fault_proxy" "$socket/.s.PGSQL.$port"; }
workers+=("$PROXY_PID")
read -r proxy_port <&"${PROXY[0]}"
profile=$dir/demo/server/VantorS.ini
sed -i "s|^MainServerName=.*|MainServerName=host=127.0.0.1 port=$proxy_port dbname=vantor_demo user=postgres|" "$profile"
proxy() {
    local answer
    echo "$1 $2" >&"${PROXY[1]}"
    read -r answer <&"${PROXY[0]}"
    echo "$answer"
}
# The server's own folder (its data), the third line; the socket's is the first.
home=$(sed -n 3p "$dir/demo/pg/server.info")
[[ -n $home ]] || home=$(sed -n 1p "$dir/demo/pg/server.info")
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_postgres() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }
# The throwaway server trades durability for speed (fsync and synchronous
# commit off); restarted as a crash, it would lose commits it acknowledged.
# Made durable as a production server is, so that what a run was told
# committed is there after each restart.
durable=$(sed -e 's/fsync=off/fsync=on/; s/synchronous_commit=off/synchronous_commit=on/' \
    -e 's/full_page_writes=off/full_page_writes=on/' "$home/data/postmaster.opts" | cut -d' ' -f2-)
as_postgres "$pg_bin/pg_ctl" -D "$home/data" -m fast -w -t 60 stop >/dev/null
as_postgres "$pg_bin/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 60 -o "$durable" start >/dev/null
[[ $(sql "SHOW synchronous_commit") == on && $(sql "SHOW fsync") == on ]] ||
    { echo "the server could not be made durable" >&2; exit 1; }

lines=100
# Orders enough for runs to go at every fault: runs are queued as they are
# needed, a few ahead of the workers.
total=$(((claims + cuts) * 3 + restarts * 6 + 20))
echo "== up to $total runs of $lines lines; 2 workers, 2 slots, lease 3 s"
add_orders_of() {
    local prefix=$1 count=$2 rows="" r l order line
    for ((r = 0; r < count; r++)); do
        order="$prefix$r"
        rows+="INSERT INTO demo01.purtc VALUES ('PO09', '$order', '20261201', 'S001', 'RMB', 1, 'Net 30', '1', 0.13, 'N');"
        for ((l = 1; l <= lines; l++)); do
            line=$(printf '%04d' "$l")
            rows+="INSERT INTO demo01.purtd VALUES ('PO09', '$order', '$line', 'I100', 100, $l.25, '20261210', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0);"
            rows+="INSERT INTO demo01.jhxa VALUES ('PR01', 'F01', 'S001', '20261212', '$order', '', 'PO09', '$order', '$line', 'I100', 'W01', '', 'L01', '', $((l % 50 + 1)));"
        done
        if ((${#rows} > 1000000)); then sql "$rows"; rows=""; fi
    done
    [[ -z $rows ]] || sql "$rows"
}
add_orders_of F "$total"
next_run=0
# Keeps about six runs queued or running.
feed() {
    local waiting queued=() r
    waiting=$(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'F%' AND state IN ('queued','running')" 2>/dev/null) || return 0
    for ((r = waiting; r < 6 && next_run < total; r++)); do
        queued+=("F$next_run" "$(params "F$next_run")")
        next_run=$((next_run + 1))
    done
    ((${#queued[@]} == 0)) || queue_runs VIRI01 "${queued[@]}"
}
options=(--slots 2 --lease 3 --max-retries 50 --poll 0.2)
start_worker "${options[@]}"
start_worker "${options[@]}"
sleep 1

# A running run's sessions: "ENTRY APP" of one of them, at random.
running_app() {
    sql "SELECT q.entry_id || ' ' || q.worker_app FROM demo01.batch_queue q
         WHERE q.state = 'running' AND q.run_id LIKE 'F%' AND EXISTS (SELECT 1 FROM pg_stat_activity a
           WHERE a.application_name = q.worker_app AND a.xact_start IS NOT NULL)
         ORDER BY random() LIMIT 1"
}
# Waits for a running run within its transaction: "ENTRY APP".  Run in a
# command substitution: feed, which counts the runs queued, is called
# before it.
pick() {
    local got="" i
    for ((i = 0; i < 400; i++)); do
        got=$(running_app || true)
        [[ -n $got ]] && { echo "$got"; return; }
        sleep 0.05
    done
}
halfopen=0 ended=0 cut=0 missed=0
echo "== 1. $claims claim sessions half open or ended at random moments"
for ((i = 0; halfopen + ended < claims && i < claims * 4; i++)); do
    sleep "0.$((RANDOM % 6))"
    feed
    read -r entry app <<<"$(pick)" || true
    [[ -n ${app:-} ]] || { missed=$((missed + 1)); continue; }
    pid=$(sql "SELECT l.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid
               WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = '$app' LIMIT 1")
    [[ -n $pid ]] || { missed=$((missed + 1)); continue; }
    if ((RANDOM % 2)); then
        [[ $(proxy halfopen "$pid") == ok ]] && halfopen=$((halfopen + 1)) || missed=$((missed + 1))
    else
        sql "SELECT pg_terminate_backend($pid)" >/dev/null 2>&1
        ended=$((ended + 1))
    fi
done
echo "== 2. $cuts connections of running runs cut"
for ((i = 0; cut < cuts && i < cuts * 4; i++)); do
    sleep "0.$((RANDOM % 6))"
    feed
    read -r entry app <<<"$(pick)" || true
    [[ -n ${app:-} ]] || { missed=$((missed + 1)); continue; }
    pid=$(sql "SELECT pid FROM pg_stat_activity WHERE application_name = '$app' ORDER BY random() LIMIT 1")
    [[ -n $pid && $(proxy cut "$pid") == ok ]] && cut=$((cut + 1)) || missed=$((missed + 1))
done
echo "== 3. $restarts immediate server restarts while runs go"
done_restarts=0
for ((i = 0; i < restarts; i++)); do
    feed
    pick >/dev/null || true
    sleep "0.$((RANDOM % 5))"
    as_postgres "$pg_bin/pg_ctl" -D "$home/data" -m immediate -w -t 60 restart >/dev/null
    done_restarts=$((done_restarts + 1))
done

# Everything settles.
limit=$((600 + total * 2))
for ((s = 0; s < limit; s++)); do
    [[ $(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'F%' AND state IN ('queued','running')") == 0 ]] && break
    sleep 1
done
stranded=$(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'F%' AND state IN ('queued','running')")
by_state=$(sql "SELECT string_agg(state || ' ' || n, ', ') FROM (SELECT state, COUNT(*) n FROM demo01.batch_queue WHERE run_id LIKE 'F%' GROUP BY state ORDER BY state) s")
# The runs queued (a feed during a restart may have queued fewer than it
# counted).
total=$(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'F%'")
twice_lines=$(sql "SELECT COUNT(*) FROM (SELECT th011, th012, th013 FROM demo01.purth WHERE th012 LIKE 'F%' GROUP BY th011, th012, th013 HAVING COUNT(*) > 1) t")
received=$(sql "SELECT COUNT(*) FROM demo01.purth WHERE th012 LIKE 'F%'")
twice_runs=$(sql "SELECT COUNT(*) FROM (SELECT run_id FROM demo01.batch_runs WHERE run_id LIKE 'F%' AND state = 'done' AND dry_run = 0 GROUP BY run_id HAVING COUNT(*) > 1) t")
started=$(sql "SELECT COUNT(*) FROM demo01.batch_runs WHERE run_id LIKE 'F%' AND state = 'started'")
verdicts=$(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'F%' AND state IN ('refused','failed')")
tries=$(sql "SELECT SUM(tries) || ' tries, ' || SUM(deaths) || ' deaths left in a row, most tries of one run ' || MAX(tries) FROM demo01.batch_queue WHERE run_id LIKE 'F%'")
echo
echo "faults: $halfopen claim sessions half open, $ended ended, $cut connections cut, $done_restarts server restarts ($missed looks found no run within its transaction, and were tried again)"
echo "entries: $by_state; $stranded left queued or running; $verdicts ended refused or failed"
echo "history: $twice_runs runs done twice, $started attempts left started; $tries"
echo "lines: $received received of $((total * lines)) ($total runs), $twice_lines received twice"
grep -c "will be tried again" "$dir/worker.log" | sed 's/^/journal: retries told /' || true
if ((stranded || verdicts || twice_runs || started || twice_lines || received != total * lines)); then
    echo "FAILED: see $dir/worker.log (kept)" >&2
    trap - EXIT
    exit 1
fi
echo "all runs done exactly once"
