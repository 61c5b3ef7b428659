#!/usr/bin/env bash
# Workers through failover after failover of a set of servers (a
# pg_auto_failover monitor and two synchronous nodes of the tests' own,
# tests/pg/pg-set.sh, its timeouts cut to seconds): the primary's whole node
# killed (kill -9) at a random moment of the runs, KILLS times, while three
# workers on two slots carry out a stream of VIRI01 runs and a run is
# started by hand beside them; the killed node started again each time,
# rejoining as a standby.  At the end every run is done once, no order line
# is received twice and none is lost (checked, or the soak fails); printed:
# how long the set took from the kill to a new primary taking writes, and
# from then to the first run committed on it.  Its short form (two
# failovers) is the test set.Failover.FailoverAfterFailoverLosesNothing...
# In its switchover mode each failover is a planned switchover instead (the
# old primary stays up and follows the new one), and no run may end failed.
#
#   bash bench/failover_soak.sh [KILLS] [BUILD-DIR]   (defaults: 50, build)
#   bash bench/failover_soak.sh switchover [SWITCHOVERS] [BUILD-DIR]
#                                                     (defaults: 10, build)
#
# Needs a build with tests (bash setup.sh test installs pg_auto_failover).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=kill
if [[ ${1:-} == switchover ]]; then
    mode=switchover
    shift
fi
if [[ $mode == switchover ]]; then kills=${1:-10}; else kills=${1:-50}; fi
build=$(realpath "${2:-$here/../build}")
suite=$build/tests/queue/queue_failover_tests
[[ -x $suite ]] || { echo "no $suite: build with tests first (bash setup.sh test)" >&2; exit 2; }
if [[ $mode == switchover ]]; then
    echo "== $kills planned switchovers, 3 workers on 2 slots, a run by hand beside them"
    export VANTOR_FAILOVER_SWITCHOVERS=$kills
else
    echo "== $kills failovers, 3 workers on 2 slots, a run by hand beside them"
    export VANTOR_FAILOVER_KILLS=$kills
fi
VANTOR_TEST_BACKEND=postgresql "$suite" \
    --gtest_filter=Failover.FailoverAfterFailoverLosesNothingAndReceivesNothingTwice |
    grep -v '^NOTICE:'
