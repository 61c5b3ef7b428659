#!/usr/bin/env bash
# The programs' bash completions, as a shell at a prompt would use them:
# each case is a command line with the cursor on its last word and the words
# that must (+) or must not (-) be offered.
#   completion-test.sh BUILD-DIR
set -uo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/logs.d"
touch "$scratch/registry.reg"
failures=0

# Offers for "PROGRAM WORD ... CURRENT": one per line.
offers() {
    local program=$1
    (
        # shellcheck disable=SC1090
        source "$build/completions/$program" || exit 1
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        "_${program//-/_}"
        printf '%s\n' "${COMPREPLY[@]}"
    )
}

check() {
    local want=$1 line=$2 got word
    # shellcheck disable=SC2086
    got=$(cd "$scratch" && offers $line "${3-}")
    for word in $want; do
        case $word in
        +*) grep -qx -- "${word#+}" <<<"$got" ||
                { echo "FAIL: '$line ${3-}' does not offer ${word#+} (offers: $(echo $got))"; failures=$((failures + 1)); } ;;
        -*) ! grep -qx -- "${word#-}" <<<"$got" ||
                { echo "FAIL: '$line ${3-}' offers ${word#-}"; failures=$((failures + 1)); } ;;
        esac
    done
}

for program in vantor-batch vantor-sql vantor-image; do
    [[ -s $build/completions/$program ]] || { echo "FAIL: no completion for $program"; exit 1; }
    bash -n "$build/completions/$program" || { echo "FAIL: $program's completion is not bash"; exit 1; }
done

#     expected                          command line                          current word
check "+run +history +help +--version -worker-run" "vantor-batch"           ""
check "+history -help -run"             "vantor-batch"                        "hist"
check "+--dry-run -run"                 "vantor-batch run"                    "--dr"
check "+--company"                      "vantor-batch --registry x.reg run"   "--comp"
check "+registry.reg +logs.d"           "vantor-batch run --registry"         ""
check "+logs.d -registry.reg"           "vantor-batch run --modules"          ""
check "-run -history"                   "vantor-batch run --company"          ""
check "+history +queue -help"           "vantor-batch help"                   ""
check "+--slots +--company-limit"       "vantor-batch worker"                 "--"
check "+init +query"                    "vantor-sql"                          ""
check "+picture +max +--images"         "vantor-image"                        ""
check "+logs.d -registry.reg"           "vantor-image --images"               ""
check "+--images +--registry"           "vantor-image picture"                "--"

((failures == 0)) && echo "all completions as expected"
exit $((failures > 0))
