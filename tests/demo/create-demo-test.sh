#!/usr/bin/env bash
# create-demo.sh never empties a folder that is not a demo: a folder holding
# an installation's files is refused (and left as it was) unless --force is
# given, an earlier demo (marked, or made before demos were marked) is made
# afresh, and a missing build names VANTOR_BUILD.
#   create-demo-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
script=$source_dir/demo/create-demo.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "create-demo-test: $*" >&2
    exit 1
}
export VANTOR_BUILD=$build

# A folder with someone's database and client profile: refused, untouched.
mkdir -p "$work/prod/data" "$work/prod/client"
echo "precious" >"$work/prod/data/PROD.db"
echo "[CodePage]" >"$work/prod/client/VantorC.ini"
if out=$(bash "$script" "$work/prod" 2>&1); then
    fail "a folder with other files was made a demo: $out"
fi
grep -q "is no earlier demo.*--force" <<<"$out" || fail "the refusal does not say why: $out"
[[ $(cat "$work/prod/data/PROD.db") == precious && -f $work/prod/client/VantorC.ini ]] ||
    fail "the refused folder was changed"
[[ ! -e $work/prod/.vantor-demo ]] || fail "the refused folder was marked"

# With --force it is made; made again without it, as an earlier demo.
out=$(bash "$script" --force "$work/prod") || fail "--force was refused: $out"
[[ -f $work/prod/.vantor-demo && -f $work/prod/data/DEMO01.db ]] || fail "--force made no demo"
grep -q "^Next steps:" <<<"$out" || fail "no next steps: $out"
# The next steps run as printed, one after the other (a continued line
# joined); with --no-next-steps there are none.
steps=$(awk '/^Next steps:/ { f = 1; next } f && /^    / { print substr($0, 5) }' <<<"$out" |
    sed -e ':a' -e '/\\$/N; s/\\\n//; ta')
[[ $(wc -l <<<"$steps") -eq 3 ]] || fail "the next steps are not three commands: $steps"
while IFS= read -r step; do
    (cd "$work" && bash -c "$step") >"$work/step.out" 2>&1 ||
        fail "a next step failed as printed: $step: $(cat "$work/step.out")"
done <<<"$steps"
out=$(bash "$script" --no-next-steps "$work/prod" 2>&1) || fail "--no-next-steps was refused: $out"
! grep -q "Next steps" <<<"$out" || fail "--no-next-steps printed next steps: $out"
out=$(bash "$script" "$work/prod" 2>&1) || fail "an earlier demo was refused: $out"
# A demo made before demos were marked is still one.
rm "$work/prod/.vantor-demo"
out=$(bash "$script" "$work/prod" 2>&1) || fail "an unmarked earlier demo was refused: $out"

# New and empty folders are fine; a file is not a folder.
mkdir "$work/empty"
bash "$script" "$work/empty" >/dev/null || fail "an empty folder was refused"
bash "$script" "$work/new/deeper" >/dev/null || fail "a new folder was refused"
touch "$work/file"
if bash "$script" "$work/file" >/dev/null 2>&1; then fail "a file was taken for a folder"; fi

# Usage: --help, an unknown option, a missing build.
bash "$script" --help | grep -q "^Usage: create-demo.sh" || fail "no --help"
if out=$(bash "$script" --bogus 2>&1); then fail "an unknown option was taken"; fi
grep -q "unknown option --bogus" <<<"$out" || fail "the unknown option is not named: $out"
if out=$(VANTOR_BUILD=$work/nobuild bash "$script" "$work/other" 2>&1); then
    fail "a missing build was not noticed"
fi
grep -q "set VANTOR_BUILD" <<<"$out" || fail "a missing build does not name VANTOR_BUILD: $out"
[[ ! -e $work/other ]] || fail "a missing build still made the folder"

# The PostgreSQL demo made as root puts its socket under /run, where a
# service with a /tmp of its own (the workers' unit) reaches it.
if [[ $(id -u) -eq 0 ]] && ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
    trap 'bash "$source_dir/tests/pg/pg-server.sh" stop "$work/pgdemo/pg"; rm -rf "$work"' EXIT
    out=$(bash "$script" --postgresql --no-next-steps "$work/pgdemo" 2>&1) ||
        fail "the PostgreSQL demo was not made: $out"
    socket=$(sed -n 1p "$work/pgdemo/pg/server.info")
    [[ $socket == /run/vantor-pg.* && -S $socket/.s.PGSQL.$(sed -n 2p "$work/pgdemo/pg/server.info") ]] ||
        fail "the PostgreSQL demo's socket is not under /run: $socket"
    grep -q "reaches it there" <<<"$out" || fail "the PostgreSQL demo does not say where its socket is: $out"
    bash "$source_dir/tests/pg/pg-server.sh" stop "$work/pgdemo/pg"
    [[ ! -e $socket ]] || fail "stopping the PostgreSQL demo left its socket folder $socket"
fi
echo "create-demo-test: the demo folder rails hold"
