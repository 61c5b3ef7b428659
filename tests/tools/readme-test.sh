#!/usr/bin/env bash
# The README's commands, run as they are written there: every command of its
# code blocks, in the README's order, in one shell, in a scratch folder
# holding what "bash setup.sh demo" leaves (demo-install/ after its run of
# Q0001/R0001, and the build folder as build/).  A command's trailing
# comment "exit N" is the status it must end with; any other must end with
# 0.  A line this test does not know is a failure, so that a new example
# cannot go untried.
#   readme-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
pg_demo=""
cleanup() {
    [[ -z $pg_demo ]] || bash "$source_dir/tests/pg/pg-server.sh" stop "$pg_demo/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "readme-test: $*" >&2
    exit 1
}
# Every line of a code block (four spaces in), continued lines joined; the
# line number of its first line before it.
blocks=$(awk '
    /^    / { line = substr($0, 5); sub(/^ +/, "", line)
        if (pending == "") start = NR
        if (line ~ /\\$/) { pending = pending substr(line, 1, length(line) - 1); next }
        print start ": " pending line; pending = ""; next }' "$source_dir/README.md")
[[ -n $blocks ]] || fail "the README has no code blocks"

cd "$work"
ln -s "$build_dir" build
VANTOR_BUILD="$build_dir" bash "$source_dir/demo/create-demo.sh" demo-install >/dev/null
options='["", "<callvelmorerpwork><option><v value=\"A01\"/><v value=\"A02\"/></option></callvelmorerpwork>", "Y", ""]'
build/tools/vantor-batch run VIRI01 --queue Q0001 --company DEMO01 --user admin \
    --database DEMO01 --run R0001 --registry demo-install/registry.reg \
    --job-params "$options" >/dev/null || fail "the demo's own run failed"
sample_before=$(cksum <demo-install/server/S_PKG/SAMPLES.so)

ran=0 skipped=() services=()
script=$work/readme-commands.sh
: >"$script"
while IFS= read -r entry; do
    at=${entry%%: *} command=${entry#*: }
    expected=0
    [[ $command =~ \#.*exit\ ([0-9]+) ]] && expected=${BASH_REMATCH[1]}
    case $command in
    "bash setup.sh demo" | "bash setup.sh demo "*) continue ;; # what the scratch folder holds
    "bash setup.sh test"*) continue ;;                     # what runs this test
    "bash setup.sh demo-postgresql")
        # What the command does after its installs and build: a demo on a
        # server of its own, which this test stops again.
        pg_demo=$work/demo-install-pg
        command="VANTOR_BUILD=$build_dir bash $source_dir/demo/create-demo.sh --postgresql $pg_demo >/dev/null"
        ;;
    build/tools/* | A=* | P=* | printf\ * | VANTOR_TEST_KILL_POINT=*) ;;
    "timeout --preserve-status "[0-9]*" build/tools/vantor-batch worker "*) ;;
    # The console's example: started for a while in the background, its
    # address read once it says it listens, its pages asked, then stopped.
    "timeout "[0-9]*" build/tools/vantor-batch console "* | "console=\$!" | "timeout 30 sh -c 'until grep "* | \
        "url=\$(sed "* | "curl -fsS "* | "kill \$console") ;;
    "cmake --install build --prefix /opt/vantor"* | /opt/vantor/*)
        # Into a prefix of this test's own, not the machine's /opt.
        command=${command//\/opt\/vantor/$work/opt/vantor}
        command=${command//\/tmp\/vantor-demo/$work/vantor-demo}
        ;;
    # The package's commands run where the package is installed: the
    # install test installs it into a throwaway root and runs them there.
    "(cd build && cpack)"* | vantor-sql\ * | vantor-batch\ * | vantor-image\ * | \
        "cp /usr/share/doc/vantor-batch/examples/"*)
        skipped+=("$at")
        continue
        ;;
    # Not commands: what a run shows, and a configuration file's lines.
    "VIRI01: receipts "* | "VIRI01: reading the selection: "* | "["*"]" | *" = "* | VANTOR_WORKER_OPTIONS=* | VANTOR_SUBMIT_OPTIONS=*)
        continue
        ;;
    # A reverse proxy's configuration (nginx): its lines end a statement or
    # open or close a block.
    *";" | *" {" | "}")
        continue
        ;;
    # They start a service of the machine's: the install test verifies the
    # unit instead (systemd-analyze verify).
    "systemctl enable --now vantor-"* | "journalctl -u vantor-worker@"* | "systemctl list-timers "*)
        services+=("$at")
        continue
        ;;
    *) fail "line $at of the README shows a command this test does not know: $command" ;;
    esac
    printf 'echo "README line %s" >&2\n' "$at" >>"$script"
    # On a line of its own, so that its trailing comment ends with it; in
    # this shell, so that the variables it sets stay.
    printf '{\n%s\n} >"%s/out.%s" 2>&1 && status=0 || status=$?\n' "$command" "$work" "$at" >>"$script"
    printf '[[ $status -eq %s ]] || { echo "README line %s: exit status $status, not %s:"; cat "%s/out.%s"; exit 1; }\n' \
        "$expected" "$at" "$expected" "$work" "$at" >>"$script"
    ran=$((ran + 1))
done <<<"$blocks"
((ran >= 10)) || fail "only $ran commands of the README ran"
# One shell, so that the variables the README sets reach the commands after.
bash "$script" || fail "a command of the README failed"
[[ $(cksum <demo-install/server/S_PKG/SAMPLES.so) != "$sample_before" ]] ||
    fail "the update example did not replace the sample library"
[[ -s run-report.html ]] || fail "the report example wrote no page"
echo "readme-test: $ran command(s) of the README ran as written; the install test runs those of lines ${skipped[*]:-none}; those of lines ${services[*]:-none} start a service and are not run"
