#!/usr/bin/env bash
# Unpacks a program of a Debian package into the build tree, for a test that
# uses it, without installing the package: installing would bring along
# what the test does not need (a server with its service, started by the
# package's scripts) and change the machine.
#   unpack-deb.sh PACKAGE FOLDER
# leaves the package's files under FOLDER (FOLDER/usr/bin/...).
set -euo pipefail
package=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download "$package" >/dev/null 2>&1; then
    # A machine whose package lists were never read (or were cleaned).
    if [[ $(id -u) -eq 0 ]]; then
        apt-get update >/dev/null
    elif command -v sudo >/dev/null; then
        sudo apt-get update >/dev/null
    fi
    apt-get download "$package" >/dev/null 2>&1 ||
        { echo "unpack-deb.sh: cannot download Debian package $package" >&2; exit 1; }
fi
mkdir -p "$folder"
dpkg-deb -x ./*.deb "$folder"
