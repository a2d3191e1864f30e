# What `cmake --install` puts where (DESTDIR and --prefix honoured), in three components,
# one Debian package each (cmake/Packaging.cmake):
#   common   the target, /etc/default/ecoa, the CPU placement generator, the documentation
#   peers    monitor, PF_Manager, dbServer, their units and the Wireshark dissector
#   clients  the client PDs of the deployment table and their units
# The units name the programs by their installed path, so a --prefix carries into them.
include(GNUInstallDirs)
# `cmake --install` and cpack take what is built and build nothing more: a package needs
# the five programs, not the tests (scripts/package builds those programs first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ECOA_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder of the systemd units, relative to the prefix")
set(ECOA_SYSTEMD_GENERATOR_DIR "lib/systemd/system-generators" CACHE STRING
    "Folder of the systemd system generators, relative to the prefix")
set(ECOA_WIRESHARK_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins" CACHE STRING
    "Folder of Wireshark's global Lua plugins, relative to the prefix")

# Left open here, filled in when installing (cmake/InstallUnits.cmake): the prefix of
# `cmake --install --prefix` is known only then.
set(ECOA_BINDIR %BINDIR%)
set(ECOA_DOC_DIR %DOC_DIR%)
set(ECOA_DEFAULT_FILE %DEFAULT_FILE%)
set(ECOA_PEER_PROGRAMS monitor PF_Manager dbServer)
set(ECOA_PEER_UNITS ecoa-monitor.service ecoa-pf-manager.service ecoa-dbserver.service)
# The programs that ask for SCHED_FIFO: the PDs for their threads, dbServer for its answers.
set(ECOA_REALTIME_PROGRAMS dbServer ${DEPLOYMENT_PDS})

# Hardening every unit shares; each program keeps what it needs to work: AF_INET for its
# UDP sockets (AF_UNIX for the journal), the system-service calls, and for the real-time
# ones the scheduler calls and CAP_SYS_NICE below.  Each unit runs as a system user of its
# own, named as the unit (its unit's User= line; the program's package makes it), so that
# no program can signal, trace or open the files of another.
string(JOIN "\n" ECOA_UNIT_HARDENING
    "NoNewPrivileges=yes"
    "ProtectSystem=strict"
    "ProtectHome=yes"
    "PrivateTmp=yes"
    "PrivateDevices=yes"
    "DevicePolicy=closed"
    "ProtectKernelTunables=yes"
    "ProtectKernelModules=yes"
    "ProtectKernelLogs=yes"
    "ProtectControlGroups=yes"
    "ProtectClock=yes"
    "ProtectHostname=yes"
    "ProtectProc=invisible"
    "ProcSubset=pid"
    "RestrictAddressFamilies=AF_INET AF_UNIX"
    "RestrictNamespaces=yes"
    "RestrictSUIDSGID=yes"
    "LockPersonality=yes"
    "MemoryDenyWriteExecute=yes"
    "RemoveIPC=yes"
    "UMask=0077"
    "SystemCallArchitectures=native"
    "SystemCallFilter=@system-service"
    "SystemCallFilter=~@privileged @mount @swap @reboot @module @raw-io @debug @cpu-emulation @obsolete"
    "SystemCallErrorNumber=EPERM")
# SCHED_FIFO without root: the capability in the ambient set (NoNewPrivileges keeps file
# capabilities from adding it) and a real-time priority limit that covers the whole range.
string(JOIN "\n" ECOA_UNIT_REALTIME
    "AmbientCapabilities=CAP_SYS_NICE"
    "CapabilityBoundingSet=CAP_SYS_NICE"
    "LimitRTPRIO=99")

# Every unit's watchdog: a program that gives no sign of life for this long is restarted.
# The programs give one every quarter of it; the longest pause of their loops under the
# flood and stall scenarios of tests/faults stays far below it (docs/OPERATING.md).
set(ECOA_WATCHDOG_SEC 3s)

set(_units_dir ${CMAKE_BINARY_DIR}/deploy/systemd)
set(_deploy ${CMAKE_SOURCE_DIR}/deploy)
# The peers' HTTP sides (console, /metrics, /health) on the table's ports, loopback.
deployment_value(${PD_MASTER_NAME} MONITOR_HTTP_PORT ECOA_MONITOR_HTTP_PORT)
deployment_value(${PD_MASTER_NAME} DBSERVER_METRICS_PORT ECOA_DBSERVER_METRICS_PORT)
deployment_value(${PD_MASTER_NAME} PF_MANAGER_METRICS_PORT ECOA_PF_MANAGER_METRICS_PORT)
foreach(unit IN LISTS ECOA_PEER_UNITS)
    configure_file(${_deploy}/systemd/${unit}.in ${_units_dir}/${unit} @ONLY)
endforeach()
set(ECOA_CLIENT_UNITS "")
foreach(PD IN LISTS DEPLOYMENT_PDS)
    string(TOLOWER "ecoa-${PD}" ECOA_PD_USER) # the unit's own user
    set(unit ${ECOA_PD_USER}.service)
    configure_file(${_deploy}/systemd/ecoa-client.service.in ${_units_dir}/${unit} @ONLY)
    list(APPEND ECOA_CLIENT_UNITS ${unit})
endforeach()
list(JOIN ECOA_PEER_UNITS " " _peer_units)
list(JOIN ECOA_CLIENT_UNITS " " _client_units)
set(ECOA_UNITS "${_peer_units} ${_client_units}")
configure_file(${_deploy}/systemd/ecoa.target.in ${_units_dir}/ecoa.target @ONLY)
# The CPU placement of the units, as scripts/run places the programs: dbServer, then the
# client PDs in the table's order, each on a CPU of its own; the other peers share the rest.
list(JOIN ECOA_CLIENT_UNITS " " ECOA_OWN_CPU_UNITS)
set(ECOA_OWN_CPU_UNITS "ecoa-dbserver.service ${ECOA_OWN_CPU_UNITS}")
set(_shared ${ECOA_PEER_UNITS})
list(REMOVE_ITEM _shared ecoa-dbserver.service)
list(JOIN _shared " " ECOA_SHARED_CPU_UNITS)
configure_file(${_deploy}/systemd/ecoa-placement.in ${_units_dir}/ecoa-placement @ONLY)
configure_file(${_deploy}/systemd/ecoa-placement.service.in ${_units_dir}/ecoa-placement.service
               @ONLY)
# ECOA_CPU_LATENCY_US on the CPUs the generator placed, while ecoa.target runs.
configure_file(${_deploy}/systemd/ecoa-cpu-latency.service.in
               ${_units_dir}/ecoa-cpu-latency.service @ONLY)
configure_file(${_deploy}/systemd/ecoa-cpu-latency.in ${_units_dir}/ecoa-cpu-latency @ONLY)

# install_units(<component> <default file or ""> <generator or ""> <unit>...), and with
# HELPERS <program>... the programs the units run, into the data folder.
function(install_units component default_file generator)
    cmake_parse_arguments(PARSE_ARGV 3 _u "" "" "HELPERS")
    list(TRANSFORM _u_UNPARSED_ARGUMENTS PREPEND ${_units_dir}/ OUTPUT_VARIABLE sources)
    install(CODE "set(ECOA_UNITS_SOURCES \"${sources}\")
set(ECOA_GENERATOR_SOURCES \"${generator}\")
set(ECOA_HELPER_SOURCES \"${_u_HELPERS}\")
set(ECOA_HELPER_DIR \"${CMAKE_INSTALL_DATADIR}/ecoa\")
set(ECOA_GENERATOR_DIR \"${ECOA_SYSTEMD_GENERATOR_DIR}\")
set(ECOA_UNIT_DIR \"${ECOA_SYSTEMD_UNIT_DIR}\")
set(ECOA_BINDIR_REL \"${CMAKE_INSTALL_BINDIR}\")
set(ECOA_DEFAULT_SOURCE \"${default_file}\")
set(ECOA_UNITS_OUT \"${_units_dir}/installed\")
include(\"${CMAKE_SOURCE_DIR}/cmake/InstallUnits.cmake\")" COMPONENT ${component})
endfunction()
configure_file(${_deploy}/default/ecoa ${CMAKE_BINARY_DIR}/deploy/default/ecoa @ONLY)
install_units(common ${CMAKE_BINARY_DIR}/deploy/default/ecoa ${_units_dir}/ecoa-placement
              ecoa.target ecoa-placement.service ecoa-cpu-latency.service
              HELPERS ${_units_dir}/ecoa-cpu-latency)
install_units(peers "" "" ${ECOA_PEER_UNITS})
install_units(clients "" "" ${ECOA_CLIENT_UNITS})
# The placement's choice, one copy: scripts/run and the generator both source it.
install(FILES ${CMAKE_SOURCE_DIR}/scripts/lib/placement.sh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ecoa COMPONENT common)

install(TARGETS ${ECOA_PEER_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT peers)
install(TARGETS ${DEPLOYMENT_PDS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT clients)

install(FILES ${CMAKE_BINARY_DIR}/tools/wireshark/eli.lua
              ${CMAKE_BINARY_DIR}/tools/wireshark/eli_deployment.lua
        DESTINATION ${ECOA_WIRESHARK_PLUGIN_DIR} COMPONENT peers)
# The operator's documents, their links rewritten for the one folder they are installed in.
include(${CMAKE_CURRENT_LIST_DIR}/PackageDocs.cmake)
ecoa_doc_copies(${CMAKE_BINARY_DIR}/doc/ecoa-common _common_docs README.md SECURITY.md
                docs/INSTALL.md docs/TWO_MACHINES.md docs/MONITORING.md docs/console.png)
install(FILES ${_common_docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ecoa-common
        COMPONENT common)
# The firewall rules that admit only the peers (SECURITY.md says how to load them).
install(FILES ${CMAKE_BINARY_DIR}/generated/common/pd-deployment.nft
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ecoa-common/examples COMPONENT common)
install(FILES ${CMAKE_SOURCE_DIR}/peers/dbServer/README.md RENAME README.dbServer.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ecoa-peers COMPONENT peers)
install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/README.md RENAME README.wireshark.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ecoa-peers COMPONENT peers)
# The monitoring: Prometheus' configuration for the peers' /metrics with the alerting rules
# beside it, and how to watch.
install(FILES ${CMAKE_SOURCE_DIR}/deploy/prometheus.yml ${CMAKE_SOURCE_DIR}/deploy/prometheus-rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ecoa-common/examples COMPONENT common)
