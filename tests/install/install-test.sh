#!/usr/bin/env bash
# The installed tree and the Debian package run the demo on their own:
#   install-test.sh BUILD_DIR CMAKE CPACK
# 1. cmake --install into a fresh prefix, then the installed create-demo.sh
#    and vantor-batch run VIRI01; nothing may point into the source tree or
#    the build folder.
# 2. cpack's package, unpacked into a throwaway root (dpkg-deb -x), the same
#    demo from there; the package declares its dependencies and its
#    configuration files.  Then installed by dpkg into another throwaway
#    root, where the README's installed-path commands run as written, the
#    package's service user made as on the machine and the worker run as its
#    unit runs it, under that user.
# 3. An unwritable prefix fails with a message and installs nothing.
set -euo pipefail
build=$1 cmake=$2 cpack=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() {
    echo "install-test: $*" >&2
    exit 1
}
options='["", "<callvelmorerpwork><option><v value=\"A01\"/></option></callvelmorerpwork>", "Y", ""]'

# What is installed never has the test hooks (cmake/TestHooks.cmake), which
# read VANTOR_TEST_... variables, though the build's own programs have them
# when the build has them (they are what its tests run).
no_test_hooks() { # FOLDER...
    local hooked
    hooked=$(grep -rl "VANTOR_TEST_" "$@" || true)
    [[ -z $hooked ]] || fail "installed files carry the test hooks: $hooked"
}
if grep -qx "VANTOR_TEST_HOOKS:BOOL=ON" "$build/CMakeCache.txt"; then
    grep -q "VANTOR_TEST_KILL_POINT" "$build/modules/VIRI01S.so" ||
        fail "the build's module lacks the test hooks its tests need"
fi

run_demo() { # PREFIX DEMO_FOLDER
    local prefix=$1 demo=$2
    "$prefix/share/vantor/demo/create-demo.sh" "$demo" >/dev/null
    if grep -r -l -e "$source_dir" -e "$build" "$demo" --include='*.reg' --include='*.ini'; then
        fail "the demo made from $prefix refers to the source tree or the build folder"
    fi
    local out
    out=$(env -u VANTOR_REGISTRY "$prefix/bin/vantor-batch" run VIRI01 --queue Q1 \
        --company DEMO01 --user admin --database DEMO01 --run R1 \
        --registry "$demo/registry.reg" --job-params "$options" </dev/null) ||
        fail "the demo run from $prefix failed: $out"
    grep -q "Commits: 2 Records, RollBacks: 0 Records" <<<"$out" ||
        fail "unexpected result from $prefix: $out"
    [[ -s $demo/logs/Q1R1.htm ]] || fail "no run log from $prefix"
    "$prefix/bin/vantor-batch" --version | grep -q "^vantor-batch [0-9]" ||
        fail "no version from $prefix"
}

# 1. A prefix install.
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vantor-batch bin/vantor-sql lib/vantor/modules/VIRI01S.so \
    lib/vantor/modules/libRovovovide.so lib/vantor/modules/libvantor-metrics-http.so \
    lib/vantor/modules/libvantor-console-http.so lib/systemd/system/vantor-console.service \
    lib/vantor/plugins/libCounterS.so \
    share/vantor/schema/company.sql share/vantor/schema/postgresql/company.sql \
    share/vantor/MultiLanguage/CHS/TdmBatch.Lng share/man/man1/vantor-batch.1.gz \
    share/man/man1/vantor-sql.1.gz share/man/man1/vantor-image.1.gz \
    share/doc/vantor-batch/copyright share/doc/vantor-batch/changelog.gz \
    share/doc/vantor-batch/README.md share/doc/vantor-batch/examples/prometheus-alerts.yml \
    share/doc/vantor-batch/examples/worker-demo.conf share/doc/vantor-batch/examples/submit-nightly.conf \
    share/doc/vantor-batch/examples/submit-nightly.json \
    share/bash-completion/completions/vantor-batch share/bash-completion/completions/vantor-sql \
    share/bash-completion/completions/vantor-image \
    etc/vantor/registry.reg etc/vantor/VantorS.ini; do
    [[ -e $prefix/$f ]] || fail "the install lacks $f"
done
no_test_hooks "$prefix/bin" "$prefix/lib"
# The HTTP library of the workers' metrics (and the TLS libraries it
# brings) is loaded by a worker that serves metrics, not by every run.
! ldd "$prefix/bin/vantor-batch" | grep -E "httplib|libssl" ||
    fail "the program loads the metrics' HTTP library on every run"
ldd "$prefix/lib/vantor/modules/libvantor-metrics-http.so" | grep -q "not found" &&
    fail "the installed metrics module lacks a library"
ldd "$prefix/lib/vantor/modules/libvantor-console-http.so" | grep -q "not found" &&
    fail "the installed console module lacks a library"
grep -q "\"Library\"=\"$prefix/lib/vantor/plugins/libCounterS.so\"" "$prefix/etc/vantor/registry.reg" ||
    fail "the installed registry does not point into the prefix"
grep -qx "OverReceiptTolerance=0" "$prefix/etc/vantor/VantorS.ini" ||
    fail "the installed profile does not turn the over-receipt guard on"
grep -q "^; a connection text in libpq's terms" "$prefix/etc/vantor/VantorS.ini" ||
    fail "the installed profile does not name the libpq connection text"
# The example files are the ones the README shows.
for example in worker-demo.conf submit-nightly.conf submit-nightly.json; do
    line=$(grep -v '^#' "$prefix/share/doc/vantor-batch/examples/$example")
    grep -qxF "    $line" "$source_dir/README.md" ||
        fail "the README does not show the example $example as it is shipped: $line"
done
# The workers' service: its program and configuration in the prefix, and
# systemd's own check of the unit (an instance of the template; verified,
# never started).
unit=$prefix/lib/systemd/system/vantor-worker@.service
[[ -f $unit && -f $prefix/lib/sysusers.d/vantor.conf ]] || fail "the install lacks the workers' unit or user"
grep -qx "ExecStart=$prefix/bin/vantor-batch worker \$VANTOR_WORKER_OPTIONS" "$unit" ||
    fail "the workers' unit does not start the prefix's program: $(grep ExecStart "$unit")"
grep -q "EnvironmentFile=-$prefix/etc/vantor/worker-%i.conf" "$unit" ||
    fail "the workers' unit does not read the prefix's configuration"
mkdir -p "$work/units"
cp "$unit" "$work/units/vantor-worker@demo.service"
for kind in service timer; do
    cp "$prefix/lib/systemd/system/vantor-submit@.$kind" "$work/units/vantor-submit@nightly.$kind"
done
cp "$prefix/lib/systemd/system/vantor-console.service" "$work/units/"
(cd "$work/units" && systemd-analyze verify --man=no vantor-worker@demo.service \
    vantor-submit@nightly.timer vantor-submit@nightly.service vantor-console.service) >"$work/verify.out" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify.out")"
# Their sandbox: systemd's own rating of the services' exposure is "OK"
# (3.0 or less of 10).
for service in vantor-worker@demo.service vantor-submit@nightly.service vantor-console.service; do
    (cd "$work/units" && systemd-analyze security --offline=yes --man=no "$service") \
        >"$work/security.out" 2>&1 || true
    exposure=$(sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security.out")
    [[ -n $exposure ]] || fail "systemd-analyze security rated nothing: $(cat "$work/security.out")"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' ||
        fail "systemd-analyze security rates $service $exposure, more than 3.0: $(grep '✗' "$work/security.out")"
done
run_demo "$prefix" "$work/demo1"

# 2. The package.
(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null) ||
    fail "cpack failed"
deb=$(ls "$work"/package/*.deb)
info=$(dpkg-deb --info "$deb")
grep -q "^ Depends: .*libsqlite3" <<<"$info" || fail "the package declares no dependencies: $info"
[[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) == *"/etc/vantor/registry.reg"* ]] ||
    fail "the registry file is not a configuration file of the package"
# Debian's own checks: no error and no warning (information tags aside).
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1 ||
        fail "lintian reports: $(grep -E '^[EW]:' "$work/lintian.out")"
else
    fail "lintian is not installed (bash setup.sh test installs it)"
fi
root=$work/root
dpkg-deb -x "$deb" "$root"
[[ -f $root/etc/vantor/registry.reg ]] || fail "the package has no /etc/vantor/registry.reg"
grep -q '"Library"="/usr/lib/vantor/plugins/libCounterS.so"' "$root/etc/vantor/registry.reg" ||
    fail "the package's registry does not point into /usr"
grep -qx 'ExecStart=/usr/bin/vantor-batch worker $VANTOR_WORKER_OPTIONS' "$root/lib/systemd/system/vantor-worker@.service" ||
    fail "the package's workers' unit does not start /usr/bin/vantor-batch"
[[ -f $root/usr/lib/sysusers.d/vantor.conf ]] || fail "the package does not declare the workers' user"
no_test_hooks "$root/usr/bin" "$root/usr/lib"
run_demo "$root/usr" "$work/demo2"

# 2b. The package as dpkg installs it, and the README's installed-path
# commands and the man pages' examples as written there.  dpkg installs into a throwaway root with an
# empty package database (its dependencies are the machine's), running the
# maintainer scripts with DPKG_ROOT; the commands then run in a mount
# namespace of their own where that root's /usr, /etc and /var lie over the
# machine's, so that they see an installed system and the machine stays as
# it was.
sys=$work/sys
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$work/varwork"
: >"$sys/var/lib/dpkg/status"
dpkg --root="$sys" --force-depends --force-not-root --force-script-chrootless \
    --log=/dev/null -i "$deb" >"$work/dpkg.out" 2>&1 ||
    fail "dpkg could not install the package: $(cat "$work/dpkg.out")"
for folder in var/lib/vantor/data var/lib/vantor/client var/log/vantor; do
    [[ -d $sys/$folder ]] || fail "installing the package made no /$folder"
done
# The code block after the README's "One command then makes the databases",
# up to its "apt install" line (which the dpkg install above stands for).
commands=$(awk '
    /One command then$/ { found = 1 }
    found && /^    / { inblock = 1; line = substr($0, 5)
        if (line ~ /apt install/) next
        print line; next }
    found && inblock && !/^    / { exit }' "$source_dir/README.md")
[[ $(wc -l <<<"$commands") -ge 3 ]] || fail "the README has no installed-path commands: $commands"
# Then the man pages' examples, which are written for an installed system:
# groff's "\-" and "\e" read as "-" and "\", continued lines joined.
examples=$(for page in "$source_dir"/doc/*.1; do
    awk '/^\.SH EXAMPLES/ { f = 1; next } /^\.SH/ { f = 0 } f && !/^\.(nf|fi)$/' "$page"
done | sed -e 's/\\-/-/g' -e 's/\\e/\\/g' |
    awk '{ if (sub(/\\$/, "")) { pending = pending $0; next } print pending $0; pending = "" }')
[[ $(wc -l <<<"$examples") -ge 6 ]] || fail "the man pages have no examples: $examples"
commands+=$'\n'"$examples"
# The README's submit, whose run the worker it starts carries out.
submit=$(grep -m 1 "^vantor-batch submit " <<<"$commands") ||
    fail "the README's installed-path commands submit no run: $commands"
submitted="$(sed -n 's/.* --queue \([^ ]*\) .*/\1/p' <<<"$submit") $(sed -n 's/.* --run \([^ ]*\) .*/\1/p' <<<"$submit")"
cat >"$work/installed.sh" <<'SCRIPT'
set -euo pipefail
sys=$1 work=$2 commands=$3 submitted=$4
asRoot=$( [[ -z ${MAPPED_ROOT:-} ]] && echo yes || echo no)
mkdir -p "$work/etc-upper" "$work/etc-work"
mount -t overlay overlay -o "lowerdir=$sys/usr:/usr" /usr
# What the commands write to /etc (the service user, a worker's
# configuration) goes to a layer of its own.
mount -t overlay overlay -o "lowerdir=$sys/etc:/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc
mount -t overlay overlay -o "lowerdir=/var,upperdir=$sys/var,workdir=$work/varwork" /var
unset VANTOR_REGISTRY VANTOR_IMAGES VANTOR_ALERT_DIR
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
# What apt's install does on the machine itself besides what dpkg did in the
# root above: the package's configure step for this machine, which makes the
# service user and gives it its folders.
if [[ $asRoot == yes ]]; then
    sh /var/lib/dpkg/info/vantor-batch.postinst configure
fi
worker=""
# A worker the commands started never outlives them.
trap '[[ -z $worker ]] || kill -KILL "$worker" 2>/dev/null || true' EXIT
# No service manager runs here: a service the commands start is started as
# its unit runs it (its user, umask, environment file and command line).
systemctl() {
    [[ $1 == enable && $2 == --now && $3 == *@*.service ]] || { echo "systemctl $*: not here"; return 1; }
    if [[ $asRoot != yes ]]; then
        echo "systemctl $*: skipped (no service user as a mapped root)"
        return 0
    fi
    local instance=${3#*@} unit=$sys/lib/systemd/system/${3%%@*}@.service
    instance=${instance%.service}
    local user umask environment start
    user=$(sed -n 's/^User=//p' "$unit")
    umask=$(sed -n 's/^UMask=//p' "$unit")
    environment=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
    start=$(sed -n 's/^ExecStart=//p' "$unit")
    (
        set -a
        [[ -f ${environment//%i/$instance} ]] && . "${environment//%i/$instance}"
        set +a
        umask "$umask"
        export HOME=$(getent passwd "$user" | cut -d: -f6) USER=$user LOGNAME=$user
        eval "exec setpriv --reuid=$user --regid=$user --init-groups $start"
    ) >"$work/worker.out" 2>&1 &
    worker=$!
}
while IFS= read -r command; do
    echo "\$ $command"
    eval "$command" || { echo "exit status $? of: $command"; exit 1; }
done <<<"$commands"
if [[ $asRoot == yes ]]; then
    # What the commands as root made is the service user's to write.
    for file in /var/lib/vantor/data/VANTOR.db /var/lib/vantor/data/DEMO01.db; do
        [[ $(stat -c %U "$file") == vantor ]] || { echo "$file is $(stat -c %U "$file")'s, not vantor's"; exit 1; }
    done
    [[ -n $worker ]] || { echo "the commands started no worker"; exit 1; }
    [[ $(ps -o user= -p "$worker") == vantor ]] || { echo "the worker does not run as vantor"; exit 1; }
    # The worker carries the submitted run out (under a minute).
    read -r queue run <<<"$submitted"
    state=""
    for ((i = 0; i < 600; i++)); do
        state=$(vantor-sql query /var/lib/vantor/data VANTOR \
            "SELECT STATE FROM DEMO01..BATCH_QUEUE WHERE QUEUE_ID='$queue' AND RUN_ID='$run'" | sed -n 2p)
        [[ $state == queued || $state == running ]] || break
        kill -0 "$worker" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM "$worker" 2>/dev/null || true
    status=0
    wait "$worker" || status=$?
    echo "--- the worker (exit status $status):"
    cat "$work/worker.out"
    [[ $state == done && $status -eq 0 ]] || { echo "the worker's run $queue/$run ended '$state', the worker $status"; exit 1; }
    [[ $(stat -c %U "/var/log/vantor/$queue$run.htm") == vantor ]] || { echo "the worker's run left no log of its own"; exit 1; }
    echo "the worker under the service user carried out $queue/$run"
fi
SCRIPT
namespace=(unshare --mount)
[[ $(id -u) -eq 0 ]] || namespace=(env MAPPED_ROOT=1 unshare --mount --map-root-user)
machine_user=$(getent passwd vantor || true)
mkdir -p "$work/cwd" "$work/probe"
# Whether a private mount namespace with an overlay can be made here, as
# root too: in a chroot (whose / is no mount point) or a container without
# CAP_SYS_ADMIN it cannot, and the commands are then not run (said plainly
# below) while the rest of this test stands.
if ! "${namespace[@]}" mount -t tmpfs probe "$work/probe" >"$work/probe.out" 2>&1; then
    echo "install-test: skipped the README's installed-path commands and the man pages'" \
        "examples: no private mount namespace can be made here ($(head -n 1 "$work/probe.out"))"
elif ! (cd "$work/cwd" && "${namespace[@]}" bash "$work/installed.sh" "$sys" "$work" \
    "$commands" "$submitted") >"$work/installed.out" 2>&1; then
    fail "the README's installed-path commands or the man pages' examples failed: $(cat "$work/installed.out")"
else
    out=$(cat "$work/installed.out")
    grep -q "Commits: 2 Records, RollBacks: 0 Records" <<<"$out" ||
        fail "the installed run did not receive: $out"
    [[ -s $sys/var/lib/vantor/data/DEMO01.db && -s $sys/var/log/vantor/Q0001R0001.htm ]] ||
        fail "the installed run left no database or log under the root's /var: $out"
    [[ -s $work/cwd/strip.png ]] || fail "vantor-image wrote no picture from the installed paths"
    [[ ! -e /var/lib/vantor/data/DEMO01.db || /var/lib/vantor/data/DEMO01.db -ot $deb ]] ||
        fail "the installed commands wrote to the machine's /var"
    [[ $(id -u) -ne 0 ]] || grep -q "^the worker under the service user carried out" <<<"$out" ||
        fail "no worker under the service user carried out the README's run: $out"
    [[ $(getent passwd vantor || true) == "$machine_user" ]] ||
        fail "the package's service user was made on the machine, not in the namespace"
fi

# 3. An unwritable prefix.
mkdir -p "$work/locked"
chmod a-w "$work/locked"
if [[ $(id -u) -ne 0 ]]; then
    if "$cmake" --install "$build" --prefix "$work/locked/p" >"$work/locked.out" 2>&1; then
        fail "an install into an unwritable prefix succeeded"
    fi
    [[ -z $(find "$work/locked" -mindepth 1 -print -quit) ]] ||
        fail "an install into an unwritable prefix left files behind"
fi
echo "install-test: the installed tree and the package run the demo"
