#!/usr/bin/env bash
# Sets up this machine, builds the project and runs what is asked:
#   bash setup.sh demo    build everything and run the main job on the demo
#   bash setup.sh test    build everything and run the tests
# Safe to run again: packages already installed are not fetched twice and
# the build folder is reused.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libsqlite3-dev libxml2-dev)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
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

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir"
}

case "${1:-}" in
test)
    install_packages
    build build
    ctest --test-dir build --output-on-failure -j2
    ;;
demo)
    install_packages
    build build
    echo
    echo "The batch job runner is not there yet; this is what the host offers so far:"
    ./build/tools/vantor-batch --help
    ;;
*)
    echo "Usage: bash setup.sh demo|test" >&2
    exit 2
    ;;
esac
