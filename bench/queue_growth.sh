#!/usr/bin/env bash
# How the claims fare as ended entries pile up in the queue's table (what
# `queue prune` keeps small), on a throwaway PostgreSQL demo: for each size,
# that many ended entries are added, then runs are submitted one at a time
# to an idle worker and the submit-to-claim time is taken, as in
# queue_bench.sh's first figure.
#
#   bash bench/queue_growth.sh [SIZES] [SUBMITS] [BUILD-DIR]
#        (defaults: "0 100000 1000000 3000000", 200 submits a size, build)
#
# Needs a build with tests (bash setup.sh test) and no other throwaway
# server of the tests running (they share a port).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sizes=${1:-0 100000 1000000 3000000} submits=${2:-200}
build=$(realpath "${3:-$here/../build}")
source "$here/queue_demo.sh"

start_worker --slots 2 --poll 5
sleep 1
have=0
for size in $sizes; do
    if ((size > have)); then
        # Ended long ago, of several states, each with its own ids and key.
        sql "INSERT INTO demo01.batch_queue (entry_id, batch_id, company_id, queue_id, run_id,
                 user_id, database_name, job_params, submit_key, submitted, state, tries, ended)
             SELECT 'old-' || n, 'QTEST01', 'DEMO01', 'QB', 'old-' || n, 'admin', 'DEMO01', '[]',
                 'old@' || n, '2026-01-01 00:00:00.000',
                 (ARRAY['done', 'done', 'done', 'failed', 'cancelled', 'refused'])[n % 6 + 1], 1,
                 '2026-01-01 00:00:01.000'
             FROM generate_series($have, $((size - 1))) n;
             ANALYZE demo01.batch_queue;" >/dev/null
        have=$size
    fi
    for ((i = 0; i < submits; i++)); do
        "$bin" submit QTEST01 "${ids[@]}" --run "g$size-$i" >/dev/null
        wait_ended "g$size-$i"
    done
    echo "$size ended entries: submit to claim $(sql "
        SELECT round(percentile_cont(0.5) WITHIN GROUP (ORDER BY ms)::numeric, 1) || ' ms p50, ' ||
               round(percentile_cont(0.99) WITHIN GROUP (ORDER BY ms)::numeric, 1) || ' ms p99 over ' || COUNT(*)
        FROM (SELECT EXTRACT(EPOCH FROM (claimed::timestamp - submitted::timestamp)) * 1000 AS ms
              FROM demo01.batch_queue WHERE run_id LIKE 'g$size-%' AND state = 'done') t"); table and indexes $(sql "SELECT pg_size_pretty(pg_total_relation_size('demo01.batch_queue'))")"
done
stop_worker "$worker"
