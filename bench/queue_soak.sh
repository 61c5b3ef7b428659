#!/usr/bin/env bash
# Worker mode under faults, on a throwaway PostgreSQL demo:
#   3. kill -9 of run processes and of whole workers at random moments
#      during runs of 10 lines (3 workers, 2 slots, company limit 2): how
#      soon another process has the run, and at the end every run done
#      once, every order line received once, none lost;
#   4. SIGSTOP of a worker and its run process mid-run: how soon the run is
#      taken over, and that the process, woken, commits nothing;
#   5. drain: an idle worker's exit after SIGTERM; a second SIGTERM's
#      hand-back of a running run, and how soon another worker has it;
#   6. company limits 1 and 2 over 3 workers, with kills, for a while: the
#      most runs writing at once, sampled every 10 ms on the server.
# (Figures 1, 2 and 7 are bench/queue_bench.sh's.)
#
#   bash bench/queue_soak.sh [KILLS] [MINUTES] [BUILD-DIR] [FIGURES]
#        (defaults: 200 kills; 10 minutes for each limit; build; "3 4 5 6")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kills=${1:-200} minutes=${2:-10}
build=$(realpath "${3:-$here/../build}")
figures=" ${4:-3 4 5 6} "
wanted() { [[ $figures == *" $1 "* ]]; }
source "$here/queue_demo.sh"

lease=3
# The run processes of the workers given, that carry a run (not a standby
# still waiting for one): "PID ENTRY" lines.
running_runs() {
    local w child list=""
    for w in "$@"; do
        for child in $(cat "/proc/$w/task/$w/children" 2>/dev/null); do list+="$child,"; done
    done
    [[ -n $list ]] || return 0
    sql "SELECT worker_pid || ' ' || entry_id FROM demo01.batch_queue
         WHERE state = 'running' AND worker_pid IN (${list%,})"
}
# Waits until the entry is no longer held by process PID (another process
# claimed it, or it ended); the milliseconds since START, or nothing after
# 30 s.
taken_over() {
    local ms
    ms=$(server_until "coalesce((SELECT state || ' ' || worker_pid FROM demo01.batch_queue
                                  WHERE entry_id = '$1'), '') NOT IN ('running $2', 'queued $2')" "$3")
    [[ $ms == late ]] || echo "$ms"
}
if wanted 3; then
    echo "== 3. $kills kills of run processes and workers during runs of 10 lines"
    # Runs of 10 lines end in a fraction of a second: enough of them that
    # the kills, a few tenths of a second apart, find runs going till the last.
    runs=$((kills * 12))
    add_orders K "$runs"
    queued=()
    for ((r = 0; r < runs; r++)); do queued+=("K$r" "$(params "K$r")"); done
    options=(--slots 2 --company-limit 2 --lease "$lease" --max-deaths 1000 --poll 0.2)
    pool=()
    for w in 0 1 2; do start_worker "${options[@]}"; pool+=("$worker"); done
    sleep 1
    queue_runs VIRI01 "${queued[@]}"
    : >"$dir/takeover"
    done_kills=0 worker_kills=0
    while ((done_kills < kills)); do
        sleep "0.$((RANDOM % 4 + 1))"
        mapfile -t going < <(running_runs "${pool[@]}")
        if ((${#going[@]} == 0)); then
            [[ $(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'K%' AND state IN ('queued','running')") == 0 ]] && break
            continue
        fi
        read -r pid entry <<<"${going[RANDOM % ${#going[@]}]}"
        start=$(now_ms)
        if ((RANDOM % 8 == 0)); then
            # The worker of that run, and with it every run process of it;
            # restarted, as its service manager would.
            for i in "${!pool[@]}"; do
                if grep -qw "$pid" "/proc/${pool[i]}/task/${pool[i]}/children" 2>/dev/null; then
                    kill -KILL "${pool[i]}"
                    wait "${pool[i]}" 2>/dev/null || true
                    start_worker "${options[@]}"
                    pool[i]=$worker
                    worker_kills=$((worker_kills + 1))
                    break
                fi
            done
        else
            kill -KILL "$pid" 2>/dev/null || continue
        fi
        done_kills=$((done_kills + 1))
        taken_over "$entry" "$pid" "$start" >>"$dir/takeover"
    done
    wait_ended 'K%'
    lost=$((done_kills - $(wc -l <"$dir/takeover")))
    echo "$done_kills kills ($worker_kills of whole workers): another process had the run after $(percentiles "$dir/takeover"); not taken over within 30 s: $lost"
    echo "entries: $(sql "SELECT string_agg(state || ' ' || n, ', ') FROM (SELECT state, COUNT(*) n FROM demo01.batch_queue WHERE run_id LIKE 'K%' GROUP BY state) t") of $runs"
    echo "history: $(sql "SELECT COUNT(*) FROM demo01.batch_runs WHERE run_id LIKE 'K%' AND state = 'done'") runs done, $(sql "SELECT COUNT(*) FROM (SELECT run_id FROM demo01.batch_runs WHERE run_id LIKE 'K%' AND state IN ('committed', 'approving', 'done') GROUP BY run_id HAVING COUNT(*) > 1) t") committed more than once"
    echo "lines received: $(sql "SELECT COUNT(*) FROM demo01.purth WHERE th012 LIKE 'K%'") of $((runs * 10)); received twice: $(sql "SELECT COUNT(*) FROM (SELECT th011, th012, th013 FROM demo01.purth WHERE th012 LIKE 'K%' GROUP BY th011, th012, th013 HAVING COUNT(*) > 1) t")"
    for w in "${pool[@]}"; do stop_worker "$w"; done
fi

if wanted 4; then
    echo "== 4. SIGSTOP of a worker and its run process mid-run (lease $lease s), 5 times"
    a_opts=(--slots 1 --lease "$lease" --poll 0.2)
    : >"$dir/stopped"
    for i in 1 2 3 4 5; do
        start_worker "${a_opts[@]}"
        first=$worker
        sleep 1
        queue_runs QTEST01 "sleep6-$i" ''
        server_until "EXISTS (SELECT 1 FROM demo01.batch_queue WHERE run_id = 'sleep6-$i' AND state = 'running')" 0 >/dev/null
        sleep 0.5
        read -r pid entry <<<"$(running_runs "$first")"
        start_worker "${a_opts[@]}"
        second=$worker
        start=$(now_ms)
        kill -STOP "$first" "$pid"
        taken_over "$entry" "$pid" "$start" >>"$dir/stopped"
        kill -CONT "$pid" "$first"
        wait_ended "sleep6-$i"
        sleep 2
        stop_worker "$first"
        stop_worker "$second"
    done
    echo "taken over after $(percentiles "$dir/stopped") (lease $lease s + 2 s = $(((lease + 2) * 1000)) ms at most)"
    echo "rows the runs wrote: $(sql "SELECT COUNT(*) FROM demo01.qtest WHERE run_id LIKE 'sleep6-%'") for 5 runs; entries: $(sql "SELECT string_agg(DISTINCT state, ', ') FROM demo01.batch_queue WHERE run_id LIKE 'sleep6-%'")"
fi

if wanted 5; then
    echo "== 5. drain, 5 times each"
    : >"$dir/idle"
    : >"$dir/handback"
    : >"$dir/restart"
    for i in 1 2 3 4 5; do
        start_worker --slots 2
        sleep 1
        start=$(now_ms)
        stop_worker "$worker"
        echo $(($(now_ms) - start)) >>"$dir/idle"

        start_worker --slots 1 --drain-timeout 120
        first=$worker
        sleep 1
        queue_runs QTEST01 "sleep60-$i" ''
        server_until "EXISTS (SELECT 1 FROM demo01.batch_queue WHERE run_id = 'sleep60-$i' AND state = 'running')" 0 >/dev/null
        start_worker --slots 1
        second=$worker
        sleep 1
        old=$(running_runs "$first" | cut -d' ' -f1)
        kill -TERM "$first"
        sleep 0.3
        start=$(now_ms)
        kill -TERM "$first"
        # Back in the queue, or already claimed again by the other worker.
        server_until "coalesce((SELECT state || ' ' || worker_pid FROM demo01.batch_queue
                                 WHERE run_id = 'sleep60-$i'), '') <> 'running $old'" "$start" >>"$dir/handback"
        # The first worker claims nothing more: a run process claiming it
        # now is the second worker's.
        server_until "EXISTS (SELECT 1 FROM demo01.batch_queue WHERE run_id = 'sleep60-$i'
                              AND state = 'running' AND worker_pid <> $old)" "$start" >>"$dir/restart"
        wait "$first" 2>/dev/null || true
        "$bin" cancel --company DEMO01 --queue QB --run "sleep60-$i" --registry "$registry" >/dev/null
        stop_worker "$second"
    done
    echo "an idle worker ended after $(percentiles "$dir/idle") (200 ms at most)"
    echo "a second SIGTERM handed the run back after $(percentiles "$dir/handback") (500 ms at most)"
    echo "another worker had it after $(percentiles "$dir/restart") (1 s at most after the hand-back)"
fi

if wanted 6; then
    echo "== 6. company limits 1 and 2 over 3 workers, $minutes minute(s) each, with kills"
    for limit in 1 2; do
        pool=()
        for w in 0 1 2; do start_worker --slots 2 --company-limit "$limit" --lease "$lease" --max-deaths 1000 --poll 0.2; pool+=("$worker"); done
        # One session samples the runs writing now (a run's sessions carry its
        # name) every 10 ms; its snapshot of the server's activity is cleared
        # before each look.
        psql -h "$socket" -p "$port" -U postgres -d vantor_demo -XAtq -v ON_ERROR_STOP=1 -c "
            DO \$\$
            DECLARE n INT; most INT := 0; over INT := 0; samples INT := 0;
            BEGIN
                WHILE clock_timestamp() < now() + interval '$minutes minutes' LOOP
                    PERFORM pg_stat_clear_snapshot();
                    SELECT COUNT(DISTINCT application_name) INTO n FROM pg_stat_activity
                     WHERE application_name LIKE 'vantor-run:%'
                       AND application_name NOT LIKE 'vantor-run:standby:%'
                       AND backend_xid IS NOT NULL;
                    most := greatest(most, n);
                    IF n > $limit THEN over := over + 1; END IF;
                    samples := samples + 1;
                    PERFORM pg_sleep(0.01);
                END LOOP;
                RAISE NOTICE 'limit %: % samples, at most % run(s) writing at once, % sample(s) over the limit',
                    $limit, samples, most, over;
            END \$\$" 2>"$dir/sampled" &
        sampler=$!
        n=0 killed=0
        while kill -0 "$sampler" 2>/dev/null; do
            if (($(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE state = 'queued' AND run_id LIKE 'sleep1-L%'") < 20)); then
                batch=()
                for ((r = 0; r < 20; r++)); do batch+=("sleep1-L$limit-$n" ''); n=$((n + 1)); done
                queue_runs QTEST01 "${batch[@]}"
            fi
            sleep "$((RANDOM % 2 + 1)).$((RANDOM % 10))"
            mapfile -t going < <(running_runs "${pool[@]}")
            ((${#going[@]} > 0)) || continue
            read -r pid entry <<<"${going[RANDOM % ${#going[@]}]}"
            if ((RANDOM % 6 == 0)); then
                i=$((RANDOM % 3))
                kill -KILL "${pool[i]}"
                wait "${pool[i]}" 2>/dev/null || true
                start_worker --slots 2 --company-limit "$limit" --lease "$lease" --max-deaths 1000 --poll 0.2
                pool[i]=$worker
            else
                kill -KILL "$pid" 2>/dev/null || true
            fi
            killed=$((killed + 1))
        done
        sed -n 's/^.*NOTICE: *//p' "$dir/sampled"
        echo "  ($killed kills, $(sql "SELECT COUNT(*) FROM demo01.batch_queue WHERE run_id LIKE 'sleep1-L$limit-%' AND state = 'done'") runs done)"
        for w in "${pool[@]}"; do stop_worker "$w"; done
        sql "UPDATE demo01.batch_queue SET state = 'cancelled' WHERE run_id LIKE 'sleep1-L$limit-%' AND state = 'queued'" >/dev/null
    done
fi
