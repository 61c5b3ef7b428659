#!/usr/bin/env bash
# Creates a demo installation in the folder given (default: demo-install in
# the repository): registry file, server folder with VantorS.ini, databases
# with believable data, and a log folder.  Run after the build; running it
# again starts the demo afresh.
#
#   create-demo.sh [--ui-code-page N] [FOLDER]
#                                           embedded databases in FOLDER/data;
#                                           with --ui-code-page 950 the client
#                                           profile asks for a traditional
#                                           Chinese user interface
#   create-demo.sh --postgresql [FOLDER]    a local PostgreSQL server started
#                                           in FOLDER/pg, the databases as the
#                                           schemas VANTOR and DEMO01 of its
#                                           database "vantor_demo", reached
#                                           through libpq ("host=SOCKET
#                                           port=... dbname=vantor_demo", the
#                                           socket folder named in
#                                           FOLDER/pg/server.info), and
#                                           also through the DSN "vantor_demo"
#                                           of FOLDER/odbc (export
#                                           ODBCSYSINI=FOLDER/odbc to use it)
#
# It works from the source tree (with the build in build/ or $VANTOR_BUILD)
# and from an installed tree (PREFIX/share/vantor/demo/create-demo.sh; the
# default folder is then ./vantor-demo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [[ -f $here/../CMakeLists.txt && -d $here/../schema ]]; then
    root="$(cd "$here/.." && pwd)"
    build="${VANTOR_BUILD:-$root/build}"
    tools="$build/tools"
    schema="$root/schema"
    data="$root/demo"
    packs="$root/demo/MultiLanguage"
    images="$root/demo/images"
    samples="$build/demo"
    sample_v1="$build/demo/v1/SAMPLES.so"
    plugins="$build/plugins"
    pg_server="$root/tests/pg/pg-server.sh"
    default_target="$root/demo-install"
else
    prefix="$(cd "$here/../../.." && pwd)"
    tools="$prefix/bin"
    schema="$prefix/share/vantor/schema"
    data="$here"
    packs="$prefix/share/vantor/MultiLanguage"
    images="$prefix/share/vantor/Images"
    # Libraries are architecture-dependent: they live under lib/, not share/.
    samples="$prefix/lib/vantor/demo"
    sample_v1="$prefix/lib/vantor/demo/SAMPLES.so"
    plugins="$prefix/lib/vantor/plugins"
    pg_server="$here/pg-server.sh"
    default_target="$PWD/vantor-demo"
fi
for needed in "$tools/vantor-sql" "$tools/vantor-batch" "$sample_v1" "$samples/samples.so.zip"; do
    if [[ ! -e $needed ]]; then
        echo "create-demo.sh: $needed is missing (build the project first)" >&2
        exit 2
    fi
done
backend=embedded
uiCodePage=""
while [[ ${1:-} == --* ]]; do
    case $1 in
    --postgresql) backend=postgresql ;;
    --ui-code-page)
        uiCodePage=${2:?--ui-code-page needs a code page}
        shift
        ;;
    *)
        echo "create-demo.sh: unknown option $1" >&2
        exit 2
        ;;
    esac
    shift
done
target="${1:-$default_target}"
mkdir -p "$target"
target="$(cd "$target" && pwd)"

rm -rf "$target/data" "$target/server" "$target/client" "$target/logs" "$target/publish"
mkdir -p "$target/data" "$target/server" "$target/client" "$target/logs" "$target/publish"
# The language packs (English, Simplified and Traditional Chinese) of the
# server (framework messages) and of the client side (the progress window).
cp -r "$packs" "$target/server/MultiLanguage"
cp -r "$packs" "$target/client/MultiLanguage"
# The numbered pictures of the glyph buttons (the image library reads the
# client installation's Images folder).
cp -r "$images" "$target/client/Images"
if [[ -n $uiCodePage ]]; then
    printf '[CodePage]\nUICodePage=%s\n' "$uiCodePage" >"$target/client/VantorC.ini"
fi

if [[ $backend == embedded ]]; then
    source="$target/data"
    user=sa
    "$tools/vantor-sql" create "$target/data/VANTOR.db" \
        "$schema/connection.sql" "$data/connection-demo.sql"
    "$tools/vantor-sql" create "$target/data/DEMO01.db" \
        "$schema/company.sql" "$data/company-demo.sql"
else
    user=postgres
    bash "$pg_server" start "$target/pg"
    socket=$(sed -n 1p "$target/pg/server.info")
    port=$(sed -n 2p "$target/pg/server.info")
    # The job reaches the server through libpq; the ODBC data source below
    # reaches the same database through the ODBC driver.
    source="host=$socket port=$port dbname=vantor_demo user=postgres"
    mkdir -p "$target/odbc"
    cp "$target/pg/odbcinst.ini" "$target/odbc/odbcinst.ini"
    cat >"$target/odbc/odbc.ini" <<INI
[vantor_demo]
Driver=PostgreSQL Unicode
Servername=$socket
Port=$port
Database=vantor_demo
Username=postgres
INI
    psql=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)/psql
    "$psql" -q -h "$socket" -p "$port" -U postgres -d postgres \
        -c "CREATE DATABASE vantor_demo TEMPLATE template0 ENCODING 'UTF8'"
    export ODBCSYSINI="$target/odbc" ODBCINI="$target/odbc/odbc.ini"
    "$tools/vantor-sql" create-schema "$source" VANTOR \
        "$schema/connection.sql" "$data/connection-demo.sql"
    "$tools/vantor-sql" create-schema "$source" DEMO01 \
        "$schema/company.sql" "$data/company-demo.sql"
fi

# The file auto-update: an old sample work library in the server's S_PKG
# folder, a newer one published as an archive, and the file list entry that
# tells (see "vantor-batch load-library SAMPLE" in the README).
mkdir -p "$target/server/S_PKG"
cp "$sample_v1" "$target/server/S_PKG/SAMPLES.so"
touch -d "2020-01-01 00:00:00 UTC" "$target/server/S_PKG/SAMPLES.so"
cp "$samples/samples.so.zip" "$target/publish/samples.so.zip"
# The stamp is the published file's modification time, in UTC: the build
# dates the archive's entry so.
stamp=20240601000000
filelist="INSERT INTO FILELIST VALUES ('samples.so', '$target/publish', '$stamp');"
if [[ $backend == embedded ]]; then
    printf '%s\n' "$filelist" >"$target/filelist.sql"
    "$tools/vantor-sql" create "$target/data/VANTOR.db" "$target/filelist.sql"
else
    printf 'SET search_path TO VANTOR;\n%s\n' "$filelist" >"$target/filelist.sql"
    "$tools/vantor-sql" create-schema "$source" VANTOR "$target/filelist.sql"
fi
rm -f "$target/filelist.sql"

password="$(printf 'demo\n' | "$tools/vantor-batch" scramble-password)"
cat > "$target/server/VantorS.ini" <<INI
[ProductVersion]
Version=1.0

[DBE Setting]
MainUserName=$user
XXXXXX=$password
MainDBName=VANTOR
MainServerName=$source
MainConnectionTimeOut=30
MainCommandTimeOut=30

[BATCH Setting]
BATCHPath=$target/logs
INI

cat > "$target/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]
"ServerPath"="$target/server"
"ClientPath"="$target/client"
"ProfileType"="0"

[HKEY_LOCAL_MACHINE\\Software\\Ulmo\\Fennick]
"GoAhead"="1"

[HKEY_CLASSES_ROOT\\CounterS.Class1]
"Library"="$plugins/libCounterS.so"
"Factory"="CreateCounterS"

[HKEY_CLASSES_ROOT\\ValidatorS.Class1]
"Library"="$plugins/libValidatorS.so"
"Factory"="CreateValidatorS"

[HKEY_CLASSES_ROOT\\TransManager.TxnManager]
"Library"="$plugins/libTransManager.so"
"Factory"="CreateTransManager"
REG
echo "Demo installation ready in $target"
