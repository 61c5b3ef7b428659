#!/usr/bin/env bash
# Creates a demo installation in the folder given (default: demo-install in
# the repository): registry file, server folder with VantorS.ini, embedded
# databases with believable data, and a log folder.  Run after the build;
# running it again starts the demo afresh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTOR_BUILD:-$root/build}"
target="${1:-$root/demo-install}"
mkdir -p "$target"
target="$(cd "$target" && pwd)"

rm -rf "$target/data" "$target/server" "$target/logs"
mkdir -p "$target/data" "$target/server" "$target/logs"

"$build/tools/vantor-sql" create "$target/data/VANTOR.db" \
    "$root/schema/connection.sql" "$root/demo/connection-demo.sql"
"$build/tools/vantor-sql" create "$target/data/DEMO01.db" \
    "$root/schema/company.sql" "$root/demo/company-demo.sql"

password="$(printf 'demo\n' | "$build/tools/vantor-batch" scramble-password)"
cat > "$target/server/VantorS.ini" <<INI
[ProductVersion]
Version=1.0

[DBE Setting]
MainUserName=sa
XXXXXX=$password
MainDBName=VANTOR
MainServerName=$target/data
MainConnectionTimeOut=30
MainCommandTimeOut=30

[BATCH Setting]
BATCHPath=$target/logs
INI

cat > "$target/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]
"ServerPath"="$target/server"
"ProfileType"="0"

[HKEY_CLASSES_ROOT\\CounterS.Class1]
"Library"="$build/plugins/libCounterS.so"
"Factory"="CreateCounterS"

[HKEY_CLASSES_ROOT\\ValidatorS.Class1]
"Library"="$build/plugins/libValidatorS.so"
"Factory"="CreateValidatorS"

[HKEY_CLASSES_ROOT\\TransManager.TxnManager]
"Library"="$build/plugins/libTransManager.so"
"Factory"="CreateTransManager"
REG
echo "Demo installation ready in $target"
