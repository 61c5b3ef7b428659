# Run by "cmake --install" and by CPack: writes the starting configuration
# (registry file and server profile) for the prefix installed into.  With the
# prefix /usr (the package) they go to /etc/vantor, else to PREFIX/etc/vantor;
# an administrator's files already there are kept.  Then the workers'
# systemd units, naming the prefix's program and configuration folder, and
# their system user (a sysusers.d file): with the prefix /usr in
# /lib/systemd/system and /usr/lib/sysusers.d, else under PREFIX/lib.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(vantor_etc "/etc/vantor")
    set(vantor_var "/var/lib/vantor")
    set(vantor_log "/var/log/vantor")
else()
    set(vantor_etc "${CMAKE_INSTALL_PREFIX}/etc/vantor")
    set(vantor_var "${CMAKE_INSTALL_PREFIX}/var/lib/vantor")
    set(vantor_log "${CMAKE_INSTALL_PREFIX}/var/log/vantor")
endif()
set(plugins "${CMAKE_INSTALL_PREFIX}/lib/vantor/plugins")
set(vantor_doc "${CMAKE_INSTALL_PREFIX}/share/doc/vantor-batch")

set(registry_template [=[Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\QVR\Vantor]
"ServerPath"="@vantor_etc@"
"ClientPath"="@vantor_var@/client"
"ProfileType"="0"

[HKEY_CLASSES_ROOT\CounterS.Class1]
"Library"="@plugins@/libCounterS.so"
"Factory"="CreateCounterS"

[HKEY_CLASSES_ROOT\ValidatorS.Class1]
"Library"="@plugins@/libValidatorS.so"
"Factory"="CreateValidatorS"

[HKEY_CLASSES_ROOT\TransManager.TxnManager]
"Library"="@plugins@/libTransManager.so"
"Factory"="CreateTransManager"
]=])

set(profile_template [=[; The server profile: the database and the log folder.  For the embedded
; database, MainServerName is the folder of VANTOR.db and of one NAME.db per
; company database (vantor-sql(1) makes them).  For a PostgreSQL server it is
; a connection text in libpq's terms, "host=/run/postgresql port=5432
; dbname=erp" (or a URI, postgresql://db1:5432/erp), with MainUserName the
; login and MainDBName the schema of the connection's own tables; anything
; else is an ODBC data source: a DSN of /etc/odbc.ini, or a whole driver
; text in quotes ("Driver={PostgreSQL Unicode};Servername=db1;Database=erp").
; Passwords are stored scrambled under XXXXXX (vantor-batch
; scramble-password), never in MainServerName.  The workers' service runs
; as the user vantor, which must be able to write the databases' folder and
; the log folder (the package makes both its own).
[ProductVersion]
Version=1.0

[DBE Setting]
MainUserName=sa
XXXXXX=
MainDBName=VANTOR
MainServerName=@vantor_var@/data
MainConnectionTimeOut=30
MainCommandTimeOut=30

[BATCH Setting]
BATCHPath=@vantor_log@
; The over-receipt guard: a run that would receive an order line beyond its
; ordered quantity by more than this percentage writes nothing.  0 allows no
; excess; remove the line (or leave it empty) to turn the guard off.
OverReceiptTolerance=0
]=])

foreach(pair "registry.reg;registry_template;CRLF" "VantorS.ini;profile_template;LF")
    list(GET pair 0 name)
    list(GET pair 1 template)
    list(GET pair 2 endings)
    set(target "$ENV{DESTDIR}${vantor_etc}/${name}")
    if(EXISTS "${target}" AND NOT DEFINED ENV{DESTDIR})
        message(STATUS "Up-to-date (kept): ${target}")
        continue()
    endif()
    string(CONFIGURE "${${template}}" text @ONLY)
    if(endings STREQUAL "CRLF")
        string(REPLACE "\n" "\r\n" text "${text}")
    endif()
    message(STATUS "Installing: ${target}")
    file(WRITE "${target}" "${text}")
endforeach()

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unit_dir "/lib/systemd/system")
    set(sysusers_dir "/usr/lib/sysusers.d")
else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
    set(sysusers_dir "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d")
endif()
set(vantor_bin "${CMAKE_INSTALL_PREFIX}/bin")
file(GLOB units "${vantor_source_dir}/cmake/systemd/*.in")
foreach(unit IN LISTS units)
    get_filename_component(name "${unit}" NAME)
    string(REGEX REPLACE "[.]in$" "" name "${name}")
    message(STATUS "Installing: $ENV{DESTDIR}${unit_dir}/${name}")
    configure_file("${unit}" "$ENV{DESTDIR}${unit_dir}/${name}" @ONLY)
endforeach()
message(STATUS "Installing: $ENV{DESTDIR}${sysusers_dir}/vantor.conf")
configure_file("${vantor_source_dir}/cmake/systemd/vantor.sysusers"
    "$ENV{DESTDIR}${sysusers_dir}/vantor.conf" COPYONLY)
