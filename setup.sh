#!/usr/bin/env bash
# Sets up this machine, builds the project and runs what is asked:
#   bash setup.sh demo    build everything and run the main job on the demo
#   bash setup.sh test    build everything and run the tests
#   bash setup.sh demo-postgresql
#                         the demo on a local PostgreSQL server
# Safe to run again: packages already installed are not fetched twice and
# the build folder is reused.
set -euo pipefail
cd "$(dirname "$0")"

# What the build needs; the tests and the PostgreSQL demo need more.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libsqlite3-dev libxml2-dev unixodbc-dev
    libpq-dev libopencc-dev libstb-dev libzip-dev libcli11-dev nlohmann-json3-dev libsystemd-dev libcpp-httplib-dev
    libsodium-dev)
SERVER_PACKAGES=(postgresql odbc-postgresql)
# The tests unpack promtool and pgbouncer from their packages (see
# tests/unpack-deb.sh); pgbouncer needs the libraries below.  The failover
# tests build sets of servers with pg_auto_failover (tests/pg/pg-set.sh),
# which starts no service of its own when installed.
TEST_PACKAGES=(libgtest-dev locales opencc dpkg-dev file groff-base lintian chromium systemd curl
    nodejs
    libevent-2.1-7 libc-ares2 pg-auto-failover-cli postgresql-15-auto-failover iproute2 procps
    "${SERVER_PACKAGES[@]}")

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        local sudo=""
        [[ $(id -u) -eq 0 ]] || sudo="sudo"
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
    fi
}

# Runs a step; with VANTOR_PHASE_LOG set (.ci/run sets it), appends its name
# and how long it took, in tenths of a second, to that file.
phase() {
    local name=$1 start=${EPOCHREALTIME//[^0-9]/}
    shift
    "$@"
    if [[ -n ${VANTOR_PHASE_LOG:-} ]]; then
        local end=${EPOCHREALTIME//[^0-9]/}
        echo "$name $(((end - start) / 100000))" >>"$VANTOR_PHASE_LOG"
    fi
}

# The console's browser test drives Chromium from Node through
# puppeteer-core, at the version tests/console/browser/package-lock.json
# pins, fetched into the build tree (again only when that lock changed).
# Debian's nodejs comes without npm, which is a package of its own there.
browser_modules() {
    local dir=$1/e2e lock=tests/console/browser/package-lock.json
    command -v npm >/dev/null || install_packages npm
    if ! cmp -s "$lock" "$dir/package-lock.json" || [[ ! -d $dir/node_modules/puppeteer-core ]]; then
        mkdir -p "$dir"
        cp tests/console/browser/package.json "$lock" "$dir"/
        # The registry is a server like any other: a fault is tried again.
        local try
        for try in 1 2 3; do
            npm ci --prefix "$dir" --no-audit --no-fund --ignore-scripts && return 0
            echo "npm ci failed (try $try of 3)" >&2
            sleep $((try * 5))
        done
        return 1
    fi
}

build() {
    local dir=$1
    shift
    phase "configure" cmake -S . -B "$dir" -G Ninja "$@"
    phase "build" cmake --build "$dir"
}

case "${1:-}" in
test)
    phase "packages" install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build -DVANTOR_TESTS=ON
    phase "browser-modules" browser_modules build
    # Most tests wait (on the server, a lease, a child process) more than
    # they compute: four at once keep two cores busy.
    phase "tests" ctest --test-dir build --output-on-failure -j4
    ;;
demo | demo-postgresql)
    # Only what the demo runs: the programs, the module and the plug-ins;
    # the server only for the PostgreSQL demo.
    if [[ $1 == demo-postgresql ]]; then
        install_packages "${BUILD_PACKAGES[@]}" "${SERVER_PACKAGES[@]}"
    else
        install_packages "${BUILD_PACKAGES[@]}"
    fi
    build build -DVANTOR_TESTS=OFF
    folder=demo-install
    flag=""
    data="$(pwd)/demo-install/data"
    if [[ $1 == demo-postgresql ]]; then
        folder=demo-install-pg
        flag=--postgresql
    fi
    # Its next steps begin with the run made below: told after it instead.
    bash demo/create-demo.sh --no-next-steps $flag "$folder"
    if [[ -n $flag ]]; then
        # The profile reaches the server through libpq.
        data="host=$(sed -n 1p "$folder/pg/server.info") port=$(sed -n 2p "$folder/pg/server.info") dbname=vantor_demo user=postgres"
    fi
    options='<callvelmorerpwork><option><v value="A01"/><v value="A02"/></option></callvelmorerpwork>'
    echo
    echo "Running VIRI01 on the demo company DEMO01 (selection values A01 and A02)..."
    status=0
    ./build/tools/vantor-batch run VIRI01 --queue Q0001 --company DEMO01 --user admin \
        --database DEMO01 --run R0001 --registry "$folder/registry.reg" \
        --job-params "[\"\", \"${options//\"/\\\"}\", \"Y\", \"\"]" || status=$?
    echo
    echo "Receipt headers:"
    ./build/tools/vantor-sql query "$data" VANTOR \
        "SELECT TG001 AS Type, TG002 AS Number, TG004 AS Supplier, TG007 AS Currency, TG017 AS Amount, TG019 AS Tax, TG031 AS LocalNet, TG032 AS LocalTax, TG013 AS Approved FROM DEMO01.dbo.PURTG ORDER BY TG001, TG002"
    echo
    echo "Receipt lines:"
    ./build/tools/vantor-sql query "$data" VANTOR \
        "SELECT TH001 AS Type, TH002 AS Number, TH003 AS Line, TH004 AS Item, TH007 AS Qty, TH008 AS Unit, TH018 AS Price, TH019 AS Amount, TH045 AS Net, TH046 AS Tax FROM DEMO01.dbo.PURTH ORDER BY TH001, TH002, TH003"
    echo
    echo "HTML run log: $(pwd)/$folder/logs/Q0001R0001.htm"
    echo
    echo "Next steps: the run's report and the run history:"
    echo "    build/tools/vantor-batch report VIRI01 --queue Q0001 --company DEMO01 --run R0001 --registry $folder/registry.reg"
    echo "    build/tools/vantor-batch history --company DEMO01 --registry $folder/registry.reg"
    if [[ -n $flag ]]; then
        echo "The PostgreSQL server keeps running; stop it with:"
        echo "    bash tests/pg/pg-server.sh stop $folder/pg"
    fi
    exit $status
    ;;
*)
    echo "Usage: bash setup.sh demo|test|demo-postgresql" >&2
    exit 2
    ;;
esac
