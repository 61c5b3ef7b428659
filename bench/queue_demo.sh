# What the worker-mode benchmarks share (sourced, not run): a throwaway
# PostgreSQL demo, SQL on it, workers started in the background and ended
# with the script, and orders of 10 lines to receive.
#
# Before sourcing: build (the build folder).  Needs a build with tests (the
# test module QTEST01S) and no other throwaway server of the tests running
# (they share a port).
bin=$build/tools/vantor-batch
[[ -x $bin && -f $build/modules/QTEST01S.so ]] ||
    { echo "no $bin or test module: build with tests first (bash setup.sh test)" >&2; exit 2; }
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d)
workers=()
waiter_pid= # the session wait_ended looks through
cleanup() {
    local w
    for w in "${workers[@]}" $waiter_pid; do kill -KILL "$w" 2>/dev/null || true; done
    wait 2>/dev/null || true
    bash "$bench_dir/../tests/pg/pg-server.sh" stop "$dir/demo/pg" >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT
VANTOR_BUILD=$build bash "$bench_dir/../demo/create-demo.sh" --postgresql "$dir/demo" >/dev/null 2>&1
registry=$dir/demo/registry.reg
socket=$(sed -n 1p "$dir/demo/pg/server.info") port=$(sed -n 2p "$dir/demo/pg/server.info")
# Runs SQL text (given on standard input: it may be longer than an argument
# can be) and prints its rows, fields separated by "|".
sql() { psql -h "$socket" -p "$port" -U postgres -d vantor_demo -XAtq -v ON_ERROR_STOP=1 -f - <<<"$1"; }
ids=(--company DEMO01 --queue QB --user admin --database DEMO01 --registry "$registry")
# Makes the queue's table, and the table the test module writes.
"$bin" submit QTEST01 "${ids[@]}" --run warm-up --not-before +1d >/dev/null
sql "CREATE TABLE IF NOT EXISTS demo01.qtest (run_id VARCHAR(40) NOT NULL)"

# Starts a worker in the background (its output in $dir/worker.log); its
# process id in $worker.
start_worker() {
    "$bin" worker --company DEMO01 --registry "$registry" --modules "$build/modules" "$@" \
        2>>"$dir/worker.log" &
    worker=$!
    workers+=("$worker")
}
stop_worker() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Waits on the server until CONDITION (an SQL truth value) holds, looking
# every 5 ms in one session kept open for it: a psql started for every look
# is a server process started for every look, whose CPU the workers being
# timed would lose.  Prints the milliseconds since START (milliseconds since
# the epoch; the server shares this machine's clock), or "late" after LIMIT
# seconds (default 30).
server_until() {
    local condition=$1 start=$2 limit=${3:-30} answer=
    if [[ -z $waiter_pid ]]; then
        coproc WAITER { stdbuf -oL psql -h "$socket" -p "$port" -U postgres -d vantor_demo -XAtq -f - 2>&1; }
        waiter_pid=$WAITER_PID
    fi
    printf '%s\n' "DO \$\$ DECLARE until_ts timestamptz := clock_timestamp() + interval '$limit seconds';
        BEGIN WHILE clock_timestamp() < until_ts AND NOT ($condition) LOOP
            PERFORM pg_sleep(0.005); END LOOP; END \$\$;" \
        "SELECT CASE WHEN ($condition)
                THEN (floor(EXTRACT(EPOCH FROM clock_timestamp()) * 1000) - $start)::bigint::text
                ELSE 'late' END;" >&"${WAITER[1]}"
    while [[ ! $answer =~ ^(-?[0-9]+|late)$ ]]; do
        read -r answer <&"${WAITER[0]}" || { echo "the waiting session ended" >&2; exit 1; }
    done
    echo "$answer"
}
# Waits until no run whose id is like LIKE is queued or running; fails after
# SECONDS (default 600).
wait_ended() {
    local like=$1 limit=${2:-600}
    [[ $(server_until "NOT EXISTS (SELECT 1 FROM demo01.batch_queue WHERE run_id LIKE '$like'
                                   AND state IN ('queued', 'running'))" 0 "$limit") != late ]] ||
        { echo "runs $like still not ended after $limit s" >&2; exit 1; }
}
# The job parameters selecting one order.
params() { printf '["", "<callvelmorerpwork><option><v value=\\"%s\\"/></option></callvelmorerpwork>", "N", ""]' "$1"; }
# Orders PREFIX0 .. PREFIX(N-1) of 10 lines each, with their receipt data.
add_orders() {
    local prefix=$1 count=$2 rows="" r l order line
    for ((r = 0; r < count; r++)); do
        order="$prefix$r"
        rows+="INSERT INTO demo01.purtc VALUES ('PO09', '$order', '20261201', 'S001', 'RMB', 1, 'Net 30', '1', 0.13, 'N');"
        for ((l = 1; l <= 10; l++)); do
            line=$(printf '%04d' "$l")
            rows+="INSERT INTO demo01.purtd VALUES ('PO09', '$order', '$line', 'I100', 100, $l.25, '20261210', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0);"
            rows+="INSERT INTO demo01.jhxa VALUES ('PR01', 'F01', 'S001', '20261212', '$order', '', 'PO09', '$order', '$line', 'I100', 'W01', '', 'L01', '', $((l * 3)));"
        done
        if ((${#rows} > 1000000)); then sql "$rows"; rows=""; fi
    done
    [[ -z $rows ]] || sql "$rows"
}
# Queues runs in one transaction, as another system would insert them:
# queue_runs BATCH RUN-ID [PARAMS] ...  (triples; PARAMS '' for none).
queue_runs() {
    local batch=$1 rows=""
    shift
    while (($# >= 2)); do
        rows+="INSERT INTO demo01.batch_queue (entry_id, batch_id, company_id, queue_id, run_id,
                   user_id, database_name, job_params, submitted)
               VALUES (gen_random_uuid()::text, '$batch', 'DEMO01', 'QB', '$1', 'admin', 'DEMO01',
                   '${2:-[]}', to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'));"
        shift 2
    done
    sql "BEGIN; $rows NOTIFY vantor_queue; COMMIT;"
}
# The p50, p99 and max of the numbers in a file, one a line.
percentiles() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "none"; exit }
        p50 = v[int((NR - 1) * 0.50) + 1]; p99 = v[int((NR - 1) * 0.99) + 1]
        printf "p50 %d ms, p99 %d ms, max %d ms over %d", p50, p99, v[NR], NR }'
}
