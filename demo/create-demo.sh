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
#
# The folder must be new, empty or an earlier demo (which it marks with the
# file .vantor-demo): anything else is refused unless --force is given,
# since making the demo replaces its data, server, client, logs and publish
# folders.
set -euo pipefail
usage() {
    cat <<'HELP'
Usage: create-demo.sh [--postgresql] [--ui-code-page N] [--force] [--no-next-steps] [FOLDER]

Creates a demo installation in FOLDER: a registry file, a server folder with
VantorS.ini, the databases with believable data (company DEMO01) and a log
folder.  Running it again on an earlier demo starts that demo afresh.

  --postgresql      the databases on a local PostgreSQL server started in
                    FOLDER/pg (left running), reached through libpq and
                    through the ODBC data source "vantor_demo" of FOLDER/odbc
  --ui-code-page N  the client profile asks for that code page's user
                    interface (950: traditional Chinese)
  --force           make the demo in a folder that holds other things (its
                    data, server, client, logs and publish folders are
                    replaced)
  --no-next-steps   print no next steps (for a caller that takes them itself)
  --help            this text

From the source tree the programs come from build/, or from the folder that
VANTOR_BUILD names.  As root, the PostgreSQL server's socket goes to a folder
under /run, which a service with a /tmp of its own (PrivateTmp=, as the
workers' unit has) reaches; otherwise it lies under the temporary folder.
HELP
}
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
backend=embedded
uiCodePage=""
force=""
nextSteps=1
while [[ ${1:-} == -* ]]; do
    case $1 in
    --postgresql) backend=postgresql ;;
    --force) force=1 ;;
    --no-next-steps) nextSteps="" ;;
    --help | -h)
        usage
        exit 0
        ;;
    --ui-code-page)
        if [[ ! ${2:-} =~ ^[0-9]+$ ]]; then
            echo "create-demo.sh: --ui-code-page needs a code page number" >&2
            exit 2
        fi
        uiCodePage=$2
        shift
        ;;
    *)
        echo "create-demo.sh: unknown option $1" >&2
        echo "Run 'create-demo.sh --help' for more information." >&2
        exit 2
        ;;
    esac
    shift
done
if (($# > 1)); then
    echo "create-demo.sh: one folder only (given: $*)" >&2
    exit 2
fi
for needed in "$tools/vantor-sql" "$tools/vantor-batch" "$sample_v1" "$samples/samples.so.zip"; do
    if [[ ! -e $needed ]]; then
        if [[ -n ${build:-} ]]; then
            echo "create-demo.sh: $needed is missing: build the project first (bash setup.sh" \
                "demo), or set VANTOR_BUILD to the build folder (now $build)" >&2
        else
            echo "create-demo.sh: $needed is missing: the installation is incomplete" >&2
        fi
        exit 2
    fi
done
target="${1:-$default_target}"
# A folder that holds anything but an earlier demo is not ours to empty.
if [[ -e $target && ! -d $target ]]; then
    echo "create-demo.sh: $target is not a folder" >&2
    exit 2
fi
earlier_demo() { # a marked demo, or one made before demos were marked
    [[ -e $1/.vantor-demo ]] ||
        grep -qsF "\"ServerPath\"=\"$(cd "$1" && pwd)/server\"" "$1/registry.reg"
}
if [[ -d $target && -z $force ]] && ! earlier_demo "$target" &&
    [[ -n $(find "$target" -mindepth 1 -maxdepth 1 -print -quit) ]]; then
    echo "create-demo.sh: $target holds files and is no earlier demo: making the demo there" \
        "would replace its data, server, client, logs and publish folders; give a new or" \
        "empty folder, or --force" >&2
    exit 2
fi
mkdir -p "$target"
target="$(cd "$target" && pwd)"
# Marked before anything is made, so that a demo cut off half-way is still
# known as one.
echo "A demo installation made by create-demo.sh; running it again remakes it." \
    >"$target/.vantor-demo"
# Server notices (a schema made, a table not there yet) are no news here.
export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"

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
    # A service with a /tmp of its own (the workers' unit) reaches a socket
    # under /run, not one under /tmp.
    if [[ $(id -u) -eq 0 && -d /run && -w /run ]]; then
        VANTOR_PG_SOCKET_PARENT=/run bash "$pg_server" start "$target/pg"
    else
        bash "$pg_server" start "$target/pg"
    fi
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
# The commands below run as printed: the program by its path unless the
# path finds this one.
batch="$tools/vantor-batch"
if [[ -z ${root:-} && $(command -v vantor-batch 2>/dev/null) -ef $batch ]]; then
    batch=vantor-batch
fi
options='[\"\", \"<callvelmorerpwork><option><v value=\\\"A01\\\"/><v value=\\\"A02\\\"/></option></callvelmorerpwork>\", \"Y\", \"\"]'
if [[ -n $nextSteps ]]; then
    cat <<NEXT

Next steps:
  Run VIRI01 on the demo company (selection A01 and A02):
    $batch run VIRI01 --queue Q0001 --company DEMO01 --user admin --database DEMO01 \\
        --run R0001 --registry $target/registry.reg --job-params "$options"
  Then its report and the run history:
    $batch report VIRI01 --queue Q0001 --company DEMO01 --run R0001 --registry $target/registry.reg
    $batch history --company DEMO01 --registry $target/registry.reg
NEXT
fi
if [[ $backend == postgresql ]]; then
    cat <<NEXT
The PostgreSQL server of the demo was left running (socket folder $socket, port $port).
$(if [[ $socket == /run/* ]]; then
        echo "A service with a /tmp of its own (PrivateTmp=, as the workers' unit has) reaches it there."
    else
        echo "A service with a /tmp of its own (PrivateTmp=, as the workers' unit has) does not"
        echo "see that folder; as root the demo puts the socket under /run instead."
    fi)
Stop it with:
    bash $pg_server stop $target/pg
NEXT
fi
