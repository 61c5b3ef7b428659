#!/usr/bin/env bash
# The install test on a machine where no private mount namespace can be
# made (a chroot, or a container without CAP_SYS_ADMIN): an unshare that
# fails as it does there must not fail the test, which says plainly that it
# skipped the installed-path commands and still checks everything else.
#   no-namespace-test.sh BUILD_DIR CMAKE CPACK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/unshare" <<'FAKE'
#!/bin/sh
echo "unshare: cannot change root filesystem propagation: Invalid argument" >&2
exit 1
FAKE
chmod +x "$fake/unshare"
out=$(PATH="$fake:$PATH" bash "$here/install-test.sh" "$@" 2>&1) || {
    echo "$out"
    echo "no-namespace-test: the install test failed where unshare cannot work" >&2
    exit 1
}
echo "$out"
grep -q "skipped the README's installed-path commands.*cannot change root filesystem propagation" \
    <<<"$out" || {
    echo "no-namespace-test: the install test did not say that it skipped the commands" >&2
    exit 1
}
grep -q "the installed tree and the package run the demo" <<<"$out" || {
    echo "no-namespace-test: the install test did not run to its end" >&2
    exit 1
}
