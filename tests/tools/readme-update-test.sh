#!/usr/bin/env bash
# The README's file-update example, run as it is written there: its commands
# are read from README.md and run in a scratch folder holding a demo made as
# "bash setup.sh demo" makes it (demo-install/) and the build folder as
# build/.
#   readme-update-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "readme-update-test: $*" >&2
    exit 1
}
# The code block after "The demo publishes a second version", continuation
# lines joined; "bash setup.sh demo" is what the scratch folder stands for.
commands=$(awk '
    /^The demo publishes a second version/ { found = 1; next }
    found && /^    / { line = substr($0, 5); inblock = 1
        if (line ~ /\\$/) { pending = pending substr(line, 1, length(line) - 1); next }
        print pending line; pending = ""; next }
    found && inblock && !/^    / { exit }' "$source_dir/README.md")
[[ -n $commands ]] || fail "the README has no update example"
cd "$work"
ln -s "$build_dir" build
VANTOR_BUILD="$build_dir" bash "$source_dir/demo/create-demo.sh" demo-install >/dev/null
library=demo-install/server/S_PKG/SAMPLES.so
before=$(cksum <"$library")
ran=0
while IFS= read -r command; do
    [[ $command == "bash setup.sh demo" ]] && continue
    # Twice: the first load replaces the library, the second finds it current.
    for attempt in first second; do
        out=$(eval "$command" 2>&1) || fail "the $attempt \"$command\" failed: $out"
        grep -q "version 2" <<<"$out" || fail "the $attempt load did not load version 2: $out"
    done
    ran=$((ran + 1))
done <<<"$commands"
((ran > 0)) || fail "no command of the README's update example ran"
[[ $(cksum <"$library") != "$before" ]] || fail "$library was not replaced"
ls demo-install/publish/*.zip >/dev/null || fail "the published archive is gone"
echo "the README's update example ran ($ran command(s))"
