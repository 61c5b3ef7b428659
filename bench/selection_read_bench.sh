#!/usr/bin/env bash
# How long a run reads its selection before its first receipt, on a
# throwaway PostgreSQL demo whose order lines have had many receipts: the
# over-receipt guard's reads and the "received before" warning sum what
# each selected line received before, through the index PURTH_ORDER.
#
# Both sides run the same host on the same data: the index as it was
# (TH011, TH012, TH013) and as the schema has it now (with TH007), taken in
# turns, each run a dry run (rolled back) with the guard on, on a terminal
# (script(1)) whose line tells when the first receipt starts.  The earlier
# receipts were made one order at a time, round after round, so that an
# order line's receipt lines lie on pages far apart, as months of receipts
# leave them; the selection is written after the last ANALYZE, as a run
# meets it right after its user selected the lines.  Before any figure is
# printed, the guard's read gives the same rows on both sides and every run
# ends the same way.
#
#   bash bench/selection_read_bench.sh [ORDERS] [LINES] [RECEIPTS] [PAIRS] [BUILD-DIR]
#        (defaults: 200 orders of 100 lines, each line received 50 times
#        before, 3 pairs, build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
orders=${1:-200} lines=${2:-100} receipts=${3:-50} pairs=${4:-3}
build=$(realpath "${5:-$here/../build}")
bin=$build/tools/vantor-batch
[[ -x $bin ]] || { echo "no $bin: build first (bash setup.sh test)" >&2; exit 2; }
dir=$(mktemp -d)
cleanup() {
    bash "$here/../tests/pg/pg-server.sh" stop "$dir/demo/pg" >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT
VANTOR_BUILD=$build bash "$here/../demo/create-demo.sh" --postgresql "$dir/demo" >/dev/null 2>&1
registry=$dir/demo/registry.reg
socket=$(sed -n 1p "$dir/demo/pg/server.info") port=$(sed -n 2p "$dir/demo/pg/server.info")
sql() { psql -h "$socket" -p "$port" -U postgres -d vantor_demo -XAtq -v ON_ERROR_STOP=1 -f - <<<"$1"; }
echo "OverReceiptTolerance=0" >>"$dir/demo/server/VantorS.ini"

order="'N' || lpad(o::text, 5, '0')" line="lpad(l::text, 4, '0')"
sql "SET search_path TO demo01;
INSERT INTO purtc (tc001, tc002, tc003, tc004, tc005, tc006, tc009, tc018, tc026, tc027)
SELECT 'PO11', $order, '20261201', 'S001', 'RMB', 1, 'Net 30', '1', 0.13, 'N'
FROM generate_series(1, $orders) o;
INSERT INTO purtd SELECT 'PO11', $order, $line, 'I100', $((receipts + 1000)), 0.35, '20261210',
    'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0
FROM generate_series(1, $orders) o, generate_series(1, $lines) l;
INSERT INTO purtg (tg001, tg002, tg003, tg004, tg007)
SELECT 'PR02', 'E' || lpad(o::text, 5, '0') || '-' || r, '20261101', 'S001', 'RMB'
FROM generate_series(1, $receipts) r, generate_series(1, $orders) o;
INSERT INTO purth (th001, th002, th003, th004, th007, th011, th012, th013, th015, th019)
SELECT 'PR02', 'E' || lpad(o::text, 5, '0') || '-' || r, $line, 'I100', 1, 'PO11', $order, $line, 1, 0.35
FROM generate_series(1, $receipts) r, generate_series(1, $orders) o, generate_series(1, $lines) l
ORDER BY r, o, l;
ALTER TABLE jhxa SET (autovacuum_enabled = false);
VACUUM ANALYZE;
INSERT INTO jhxa SELECT 'PR02', 'F01', 'S001', '20261212', 'Z01', '', 'PO11', $order, $line,
    'I100', 'W01', '', 'L01', '', 1
FROM generate_series(1, $orders) o, generate_series(1, $lines) l;"

columns_old="TH011, TH012, TH013" columns_new="TH011, TH012, TH013, TH007"
use_index() {
    sql "DROP INDEX demo01.purth_order; CREATE INDEX purth_order ON demo01.purth ($1);
         VACUUM ANALYZE demo01.purth;"
}
# The guard's read of the selection, as the job sends it.
guard_read="SELECT md5(string_agg(concat_ws('|', jhxa005, jhxa007, jhxa008, jhxa009, jhxa015, td008, received), ','))
FROM (SELECT JHXA005,JHXA007,JHXA008,JHXA009,JHXA015,TD008,(SELECT SUM(TH007) FROM DEMO01.PURTH
    WHERE TH011=JHXA007 AND TH012=JHXA008 AND TH013=JHXA009) AS RECEIVED FROM DEMO01.PURTC AS PURTC
    INNER JOIN DEMO01.JHXA AS JHXA ON JHXA007=TC001 AND JHXA008=TC002 INNER JOIN DEMO01.PURTD AS PURTD
    ON TC001=TD001 AND TC002=TD002 AND TD003=JHXA009 WHERE JHXA005 IN ('Z01')
    ORDER BY JHXA005,JHXA007,JHXA008,JHXA009) AS r"
use_index "$columns_old"
old_rows=$(sql "$guard_read")
use_index "$columns_new"
new_rows=$(sql "$guard_read")
[[ $old_rows == "$new_rows" ]] || { echo "the guard's read differs between the sides" >&2; exit 1; }

params='["", "<callvelmorerpwork><option><v value=\"Z01\"/></option></callvelmorerpwork>", "N", ""]'
run=0
# One run on a terminal: "SECONDS-TO-FIRST-RECEIPT SECONDS-IN-ALL", its
# outcome line in $dir/outcome-N.
timed_run() {
    run=$((run + 1))
    local start=$EPOCHREALTIME read_end="" chunk
    local cmd
    printf -v cmd '%q ' "$bin" run VIRI01 --queue QB --company DEMO01 --user admin \
        --database DEMO01 --run "B$run" --registry "$registry" --dry-run --job-params "$params"
    # Each redraw begins with a carriage return: a "reading" text is over
    # when the next redraw (the first receipt's) begins.
    while IFS= read -r -d $'\r' chunk; do
        [[ $chunk == *"reading the selection"* ]] && read_end=$EPOCHREALTIME
    done < <(script -qfec "$cmd >$dir/out-$run.txt" /dev/null)
    local end=$EPOCHREALTIME
    grep -E '^(Result codes|Result text|Run:)' "$dir/out-$run.txt" | sed "s/B$run/B/g" >"$dir/outcome-$run"
    [[ -n $read_end ]] || { echo "run $run never showed its selection being read" >&2; exit 1; }
    grep -q '^Run: .*dry run' "$dir/outcome-$run" ||
        { echo "run $run did not end as a dry run:" >&2; cat "$dir/out-$run.txt" >&2; exit 1; }
    awk -v s="$start" -v r="$read_end" -v e="$end" 'BEGIN { printf "%.3f %.3f\n", r - s, e - s }'
}
: >"$dir/old.txt"
: >"$dir/new.txt"
for ((p = 0; p < pairs; p++)); do
    use_index "$columns_old"
    timed_run >>"$dir/old.txt"
    old_outcome=$dir/outcome-$run
    use_index "$columns_new"
    timed_run >>"$dir/new.txt"
    cmp -s "$old_outcome" "$dir/outcome-$run" ||
        { echo "the runs ended differently:" >&2; cat "$old_outcome" "$dir/outcome-$run" >&2; exit 1; }
done
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
range() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f to %.2f", lo, hi }'; }
old_read=$(cut -d' ' -f1 "$dir/old.txt" | median) new_read=$(cut -d' ' -f1 "$dir/new.txt" | median)
echo "$((orders * lines)) selected lines, each received $receipts times before ($((orders * lines * receipts)) earlier receipt lines), guard on, $pairs pairs:"
echo "  PURTH_ORDER ($columns_old): first receipt after $old_read s ($(cut -d' ' -f1 "$dir/old.txt" | range)), run $(cut -d' ' -f2 "$dir/old.txt" | median) s"
echo "  PURTH_ORDER ($columns_new): first receipt after $new_read s ($(cut -d' ' -f1 "$dir/new.txt" | range)), run $(cut -d' ' -f2 "$dir/new.txt" | median) s"
awk -v a="$old_read" -v b="$new_read" 'BEGIN { printf "  reading the selection: %.2f times as fast\n", a / b }'
