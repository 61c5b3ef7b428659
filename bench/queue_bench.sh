#!/usr/bin/env bash
# Worker mode's figures on a throwaway PostgreSQL demo:
#   1. wake-up: submit to claim on an idle worker (the claim is taken by the
#      run process the worker keeps ready), p50 and p99, woken by
#      the server (LISTEN/NOTIFY) and with the wake-up lost (polling only);
#   2. small runs of 10 lines: a worker with 2 slots carrying them out from
#      its queue against the same runs started one after another with
#      `vantor-batch run`, the receipts checked equal first;
#   7. deduplication: 8 submitters racing over the same keys;
#   8. fresh run processes against warm ones: a worker with 2 slots whose
#      run processes serve one run each (--runs-per-process 1, as every run
#      process did before they were kept) against one whose processes serve
#      run after run, in alternated rounds: VIRI01 runs of 10 lines (the
#      receipts checked equal first) and a minimal job that writes one row,
#      each side's rate, the ratio, and a warm process's hand-over from
#      the end of one run to the claim of the next;
#   9. a warm run process's memory over MEMRUNS runs of 10 lines in a row
#      (resident after its tenth run and after its last, and its peak).
# (Figures 3 to 6, under faults, are bench/queue_soak.sh's.)
#
#   bash bench/queue_bench.sh [SUBMITS] [RUNS] [KEYS] [BUILD-DIR] [ROUNDS] [MEMRUNS]
#        (defaults: 1000 wake-ups, 200 small runs a round, 1000 keys, build,
#        3 rounds, 1000 runs in a row)
#   QUEUE_BENCH_FIGURES="8 9" bash bench/queue_bench.sh ...   only those figures
#
# Needs a build with tests (bash setup.sh test: the test module QTEST01S
# answers at once) and no other throwaway server of the tests running (they
# share a port).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
submits=${1:-1000} runs=${2:-200} keys=${3:-1000} rounds=${5:-3} memruns=${6:-1000}
build=$(realpath "${4:-$here/../build}")
figures=${QUEUE_BENCH_FIGURES:-1 2 7 8 9}
wanted() { [[ " $figures " == *" $1 "* ]]; }
source "$here/queue_demo.sh"
# What the receipts of the runs of orders PREFIX.. came to.
shape() {
    sql "SELECT COUNT(*), SUM(th007), SUM(th019) FROM demo01.purth WHERE th012 LIKE '$1%'"
}

latency() {
    sql "SELECT round(percentile_cont(0.5) WITHIN GROUP (ORDER BY ms)::numeric, 1) || ' ms p50, ' ||
                round(percentile_cont(0.99) WITHIN GROUP (ORDER BY ms)::numeric, 1) || ' ms p99, ' ||
                round(max(ms)::numeric, 1) || ' ms max over ' || COUNT(*)
         FROM (SELECT EXTRACT(EPOCH FROM (claimed::timestamp - submitted::timestamp)) * 1000 AS ms
               FROM demo01.batch_queue WHERE run_id LIKE '$1' AND state = 'done') t"
}

if wanted 1; then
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
fi

if wanted 2; then
echo "== 2. $runs runs of 10 lines: one after another with run, then a worker with 2 slots, $rounds rounds"
# The worker is started once and idle between its rounds; the sides
# alternate, so that what the machine does meanwhile falls on both.
start_worker --slots 2
sleep 1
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
fi

if wanted 7; then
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
fi

# The median [range] of the numbers in a file, one a line, with FORMAT.
median_range() {
    sort -n "$1" | awk -v f="$2" '{ v[NR] = $1 } END {
        printf f " [" f "-" f "]", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

if wanted 8; then
echo "== 8. $runs runs with 2 slots through fresh run processes and through warm ones, $rounds rounds"
: >"$dir/fresh.viri" && : >"$dir/warm.viri" && : >"$dir/fresh.min" && : >"$dir/warm.min"
: >"$dir/viri.ratios" && : >"$dir/min.ratios" && : >"$dir/warm.claims"
# Times RUNS queued runs of BATCH (run ids PREFIX0..; VIRI01 with an order
# each) through a worker already serving; prints the runs a second.
timed_runs() {
    local batch=$1 prefix=$2 queued=() r t0 t1
    for ((r = 0; r < runs; r++)); do
        if [[ $batch == VIRI01 ]]; then queued+=("$prefix$r" "$(params "$prefix$r")")
        else queued+=("$prefix$r" ''); fi
    done
    t0=$(date +%s.%N)
    queue_runs "$batch" "${queued[@]}"
    wait_ended "$prefix%"
    t1=$(date +%s.%N)
    [[ $(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE '$prefix%' AND state='done'") == "$runs" ]] ||
        { echo "not every run $prefix is done" >&2; exit 1; }
    awk -v a="$t0" -v b="$t1" -v n="$runs" 'BEGIN { printf "%.2f\n", n / (b - a) }'
}
for ((round = 1; round <= rounds; round++)); do
    # Which side goes first alternates from round to round.
    sides=(fresh warm)
    ((round % 2 == 0)) && sides=(warm fresh)
    for side in "${sides[@]}"; do
        per=1000
        [[ $side == fresh ]] && per=1
        add_orders "V${side}${round}_" "$runs"
        start_worker --slots 2 --runs-per-process "$per"
        sleep 1
        timed_runs VIRI01 "V${side}${round}_" >>"$dir/$side.viri"
        # The minimal job: QTEST01 "sleep0" writes its row and commits.
        timed_runs QTEST01 "sleep0M${side}${round}_" >>"$dir/$side.min"
        stop_worker "$worker"
    done
    [[ $(shape "Vfresh${round}_") == "$(shape "Vwarm${round}_")" ]] ||
        { echo "the receipts differ: $(shape "Vfresh${round}_") / $(shape "Vwarm${round}_")" >&2; exit 1; }
    fv=$(tail -1 "$dir/fresh.viri") wv=$(tail -1 "$dir/warm.viri")
    fm=$(tail -1 "$dir/fresh.min") wm=$(tail -1 "$dir/warm.min")
    awk -v a="$fv" -v b="$wv" 'BEGIN { printf "%.4f\n", b / a }' >>"$dir/viri.ratios"
    awk -v a="$fm" -v b="$wm" 'BEGIN { printf "%.4f\n", b / a }' >>"$dir/min.ratios"
    echo "  round $round: VIRI01 fresh $fv runs/s, warm $wv runs/s; minimal job fresh $fm runs/s, warm $wm runs/s"
done
# A warm process's hand-over: from the end of its run to the claim of its
# next one (told free, handed the run, claimed).
sql "SELECT round((EXTRACT(EPOCH FROM (claimed::timestamp - before)) * 1000)::numeric, 1) FROM (
         SELECT claimed, lag(ended::timestamp) OVER (PARTITION BY worker_pid ORDER BY claimed) AS before
         FROM demo01.batch_queue WHERE (run_id LIKE 'Vwarm%' OR run_id LIKE 'sleep0Mwarm%') AND state = 'done') t
     WHERE before IS NOT NULL" >"$dir/warm.claims"
echo "VIRI01 runs of 10 lines, 2 slots: fresh $(median_range "$dir/fresh.viri" %.1f), warm $(median_range "$dir/warm.viri" %.1f) runs/s; warm at $(median_range "$dir/viri.ratios" %.2f) times fresh (median [range] of $rounds rounds)"
echo "minimal job (one row), 2 slots:   fresh $(median_range "$dir/fresh.min" %.1f), warm $(median_range "$dir/warm.min" %.1f) runs/s; warm at $(median_range "$dir/min.ratios" %.2f) times fresh"
echo "a warm process's hand-over, its run's end to its next claim: $(sort -n "$dir/warm.claims" | awk '{ v[NR] = $1 } END {
    printf "p50 %.1f ms, p99 %.1f ms, max %.1f ms over %d", v[int((NR - 1) * 0.50) + 1], v[int((NR - 1) * 0.99) + 1], v[NR], NR }')"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
fi

if wanted 9; then
echo "== 9. one warm run process over $memruns runs of 10 lines in a row"
add_orders "M_" "$memruns"
start_worker --slots 1 --runs-per-process $((memruns + 1)) --process-memory 0
sleep 1
# The process that ran run NUMBER, and its resident and peak memory in kB.
memory_of() {
    local pid
    pid=$(sql "SELECT worker_pid FROM demo01.batch_queue WHERE run_id = 'M_$1'")
    awk -v p="$pid" '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { print p, r, h }' "/proc/$pid/status"
}
queued=()
for ((r = 0; r < 10; r++)); do queued+=("M_$r" "$(params "M_$r")"); done
queue_runs VIRI01 "${queued[@]}"
wait_ended "M_%"
read -r pid10 rss10 hwm10 < <(memory_of 9)
queued=()
for ((r = 10; r < memruns; r++)); do queued+=("M_$r" "$(params "M_$r")"); done
queue_runs VIRI01 "${queued[@]}"
wait_ended "M_%"
read -r pidn rssn hwmn < <(memory_of $((memruns - 1)))
stop_worker "$worker"
[[ $pid10 == "$pidn" ]] || echo "note: run 10 and run $memruns were run by different processes ($pid10, $pidn)"
echo "served by $(sql "SELECT COUNT(DISTINCT worker_pid) FROM demo01.batch_queue WHERE run_id LIKE 'M\_%'") process(es)"
awk -v a="$rss10" -v b="$rssn" -v h="$hwmn" -v n="$memruns" 'BEGIN {
    printf "resident after run 10: %.1f MB, after run %d: %.1f MB (%+.2f MB); peak %.1f MB\n",
        a / 1024, n, b / 1024, (b - a) / 1024, h / 1024 }'
fi
