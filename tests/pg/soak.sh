#!/usr/bin/env bash
# The long soak of the server path: runs of a few hundred lines cut or
# stalled at many points of their connections' traffic (a fault proxy
# between the programs and a throwaway server), through libpq and through
# ODBC.  After each: every selected order line received once or not at
# all, the history agreeing, no run past the wait bound, and a resume or a
# run again settling it.  The test suite runs a short version of the same.
#
#   bash tests/pg/soak.sh [TRIALS] [BUILD-DIR]     (defaults: 300, build)
#
# Needs a build with tests (bash setup.sh test) and no other throwaway
# server of the tests running (they share a port).  Prints one summary line
# per backend: cut points tried, outcomes, lines received twice, the longest
# run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
trials=${1:-300}
build=$(realpath "${2:-$here/../../build}")
tests=$build/tests/tools/tools_tests
[[ -x $tests ]] || { echo "no $tests: build with tests first (bash setup.sh test)" >&2; exit 2; }
dir=$(mktemp -d)
trap 'bash "$here/pg-server.sh" stop "$dir/pg" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
bash "$here/pg-server.sh" start "$dir/pg"
export VANTOR_PG_DIR=$dir/pg VANTOR_SOAK_TRIALS=$trials
status=0
for backend in postgresql postgresql-odbc; do
    echo "== $backend, $trials cut points"
    VANTOR_TEST_BACKEND=$backend "$tests" --gtest_filter=ServerDatabase.SoakCutsAndStallsAnywhere \
        --gtest_brief=1 || status=1
done
exit $status
