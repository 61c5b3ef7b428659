#!/usr/bin/env bash
# Worker mode's figures on a throwaway PostgreSQL demo:
#   1. wake-up: submit to claim on an idle worker (the claim is taken by the
#      run process the worker keeps ready), p50 and p99, woken by
#      the server (LISTEN/NOTIFY) and with the wake-up lost (polling only);
#   2. small runs of 10 lines: a worker with 2 slots carrying them out from
#      its queue against the same runs started one after another with
#      `vantor-batch run`, the receipts checked equal first;
#   7. deduplication: 8 submitters racing over the same keys.
# (Figures 3 to 6, under faults, are bench/queue_soak.sh's.)
#
#   bash bench/queue_bench.sh [SUBMITS] [RUNS] [KEYS] [BUILD-DIR] [ROUNDS]
#        (defaults: 1000 wake-ups, 200 small runs a round, 1000 keys, build,
#        3 rounds)
#
# Needs a build with tests (bash setup.sh test: the test module QTEST01S
# answers at once) and no other throwaway server of the tests running (they
# share a port).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
submits=${1:-1000} runs=${2:-200} keys=${3:-1000} rounds=${5:-3}
build=$(realpath "${4:-$here/../build}")
source "$here/queue_demo.sh"

latency() {
    sql "SELECT round(percentile_cont(0.5) WITHIN GROUP (ORDER BY ms)::numeric, 1) || ' ms p50, ' ||
                round(percentile_cont(0.99) WITHIN GROUP (ORDER BY ms)::numeric, 1) || ' ms p99, ' ||
                round(max(ms)::numeric, 1) || ' ms max over ' || COUNT(*)
         FROM (SELECT EXTRACT(EPOCH FROM (claimed::timestamp - submitted::timestamp)) * 1000 AS ms
               FROM demo01.batch_queue WHERE run_id LIKE '$1' AND state = 'done') t"
}

echo "== 1. wake-up, $submits submits to an idle worker"
start_worker --slots 2 --poll 5
sleep 1
for ((i = 0; i < submits; i++)); do
    "$bin" submit QTEST01 "${ids[@]}" --run "w$i" >/dev/null
    wait_ended "w$i"
done
echo "woken by the server:  $(latency 'w%')"
stop_worker "$worker"
# No wake-up: rows inserted with SQL and no NOTIFY, as by another system;
# the worker finds them by looking every 0.2 s.
start_worker --slots 2 --poll 0.2
sleep 1
for ((i = 0; i < submits / 10; i++)); do
    sql "INSERT INTO demo01.batch_queue (entry_id, batch_id, company_id, queue_id, run_id, user_id,
             database_name, job_params, submitted)
         VALUES (gen_random_uuid()::text, 'QTEST01', 'DEMO01', 'QB', 'p$i', 'admin', 'DEMO01', '[]',
             to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'))"
    wait_ended "p$i"
done
echo "no wake-up (poll 0.2 s):   $(latency 'p%')"
stop_worker "$worker"

echo "== 2. $runs runs of 10 lines: one after another with run, then a worker with 2 slots, $rounds rounds"
# The worker is started once and idle between its rounds; the sides
# alternate, so that what the machine does meanwhile falls on both.
start_worker --slots 2
sleep 1
shape() {
    sql "SELECT COUNT(*), SUM(th007), SUM(th019) FROM demo01.purth WHERE th012 LIKE '$1%'"
}
: >"$dir/ratios"
for ((round = 1; round <= rounds; round++)); do
    add_orders "S${round}_" "$runs"
    add_orders "W${round}_" "$runs"
    t0=$(date +%s.%N)
    for ((r = 0; r < runs; r++)); do
        "$bin" run VIRI01 "${ids[@]}" --run "S${round}_$r" --job-params "$(params "S${round}_$r")" >/dev/null
    done
    t1=$(date +%s.%N)
    # The worker's rate: the runs are queued at once (one transaction, as
    # another system would insert them) and timed until the last has ended.
    queued=()
    for ((r = 0; r < runs; r++)); do queued+=("W${round}_$r" "$(params "W${round}_$r")"); done
    t2=$(date +%s.%N)
    queue_runs VIRI01 "${queued[@]}"
    wait_ended "W${round}_%"
    t3=$(date +%s.%N)
    [[ $(shape "S${round}_") == "$(shape "W${round}_")" ]] ||
        { echo "the receipts differ: $(shape "S${round}_") / $(shape "W${round}_")" >&2; exit 1; }
    [[ $(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'W${round}_%' AND state='done'") == "$runs" ]] ||
        { echo "not every queued run is done" >&2; exit 1; }
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v n="$runs" -v k="$round" 'BEGIN {
        s = b - a; w = d - c
        printf "  round %d: one after another %.2f s (%.1f runs/s); worker %.2f s (%.1f runs/s); %.2f times the rate\n",
            k, s, n / s, w, n / w, s / w }'
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN { printf "%.4f\n", (b - a) / (d - c) }' >>"$dir/ratios"
done
stop_worker "$worker"
sort -n "$dir/ratios" | awk '{ v[NR] = $1 } END {
    printf "the worker at %.2f [%.2f-%.2f] times the rate of run, one after another (median [range] of %d rounds; 1.5 wanted)\n",
        v[int((NR + 1) / 2)], v[1], v[NR], NR }'

echo "== 7. 8 submitters racing over $keys keys"
t0=$(date +%s.%N)
submitters=()
for s in 1 2 3 4 5 6 7 8; do
    (for ((k = 0; k < keys; k++)); do
        "$bin" submit QTEST01 "${ids[@]}" --run "d$s-$k" --key "dedup@$k" --not-before +1d >/dev/null
    done) &
    submitters+=($!)
done
# The submitters only: the session wait_ended keeps open runs on.
wait "${submitters[@]}"
t1=$(date +%s.%N)
echo "$(sql "SELECT COUNT(*) || ' entries for ' || COUNT(DISTINCT submit_key) || ' keys'
             FROM demo01.batch_queue WHERE submit_key LIKE 'dedup@%'") in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s"
