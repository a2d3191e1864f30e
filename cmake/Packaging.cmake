# Debian packages of the install components (cmake/Install.cmake), made by `cpack -G DEB`
# in the build folder (scripts/package does configure, build and cpack in one):
#   ecoa-common              ecoa.target, /etc/default/ecoa, the CPU placement generator
#   ecoa-peers               monitor, PF_Manager, dbServer, their units, the dissector
#   ecoa-clients-<PEER_HOST> the client PDs built for that peers' address, their units
# The clients' package carries PEER_HOST in its name, so that a package built for one
# address is never taken for another; all of them provide and conflict with ecoa-clients,
# so one host holds one.  Dependencies on Debian's libraries come from dpkg-shlibdeps.
set(ECOA_PACKAGE_VERSION "0.1.0" CACHE STRING "Version of the Debian packages")
set(ECOA_PACKAGE_MAINTAINER "ECOA deployment team <ecoa-team@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(ECOA_CLIENTS_PACKAGE ecoa-clients-${PEER_HOST})
set(_pkg_common ecoa-common)
set(_pkg_peers ecoa-peers)
set(_pkg_clients ${ECOA_CLIENTS_PACKAGE})

# Each package's copyright and changelog, where Debian looks for them.
set(_debian ${CMAKE_SOURCE_DIR}/deploy/debian)
set(_gen ${CMAKE_BINARY_DIR}/deploy/debian)
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(comp common peers clients)
    set(pkg ${_pkg_${comp}})
    file(WRITE ${_gen}/${comp}/changelog
         "${pkg} (${ECOA_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
         "  * Built from the source tree.\n\n -- ${ECOA_PACKAGE_MAINTAINER}  ${_date}\n")
    execute_process(COMMAND gzip -9nf ${_gen}/${comp}/changelog COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${_debian}/copyright ${_gen}/${comp}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp})
endforeach()

# Maintainer scripts: ecoa.target's systemd state in ecoa-common; in the two program
# packages each unit's own user (named as the unit; dbServer's home is its state folder),
# the units' restart on an upgrade and their stop on removal.  No program carries a file
# capability: the units grant CAP_SYS_NICE to the real-time ones.
file(WRITE ${_gen}/common/conffiles "/etc/default/ecoa\n")
foreach(script postinst prerm postrm)
    configure_file(${_debian}/common.${script} ${_gen}/common/${script} COPYONLY)
endforeach()
foreach(comp peers clients)
    set(PACKAGE ${_pkg_${comp}})
    if(comp STREQUAL "peers")
        set(_units ${ECOA_PEER_UNITS})
    else()
        set(_units ${ECOA_CLIENT_UNITS})
    endif()
    list(JOIN _units " " UNITS)
    set(USERS "")
    foreach(unit IN LISTS _units)
        string(REGEX REPLACE "\\.service$" "" user ${unit})
        if(unit STREQUAL "ecoa-dbserver.service")
            list(APPEND USERS ${user}:/var/lib/ecoa)
        else()
            list(APPEND USERS ${user}:/nonexistent)
        endif()
    endforeach()
    list(JOIN USERS " " USERS)
    configure_file(${_debian}/programs.postinst.in ${_gen}/${comp}/postinst @ONLY)
    configure_file(${_debian}/programs.prerm.in ${_gen}/${comp}/prerm @ONLY)
    configure_file(${_debian}/programs.postrm.in ${_gen}/${comp}/postrm @ONLY)
endforeach()
foreach(comp common peers clients)
    file(GLOB _scripts ${_gen}/${comp}/post* ${_gen}/${comp}/pre*)
    file(CHMOD ${_scripts} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON) # /etc/default/ecoa is an absolute destination
set(CPACK_INSTALL_PREFIX /usr) # whatever the build's own prefix
set(CPACK_PACKAGE_NAME ecoa)
set(CPACK_PACKAGE_VERSION ${ECOA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${ECOA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common peers clients)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${_pkg_common})
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_RECOMMENDS "systemd")
# The WireGuard link between hosts (ecoa-wg, ecoa-wg@.service) needs these; one host needs none.
set(CPACK_DEBIAN_COMMON_PACKAGE_SUGGESTS "wireguard-tools, wireguard-go, nftables, iproute2")
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${_gen}/common/postinst ${_gen}/common/prerm
    ${_gen}/common/postrm ${_gen}/common/conffiles)
string(CONCAT CPACK_COMPONENT_COMMON_DESCRIPTION
    "ECOA deployment: what both hosts share\n"
    "ecoa.target that starts the deployment's units installed on this host, and the\n"
    "host's settings in /etc/default/ecoa.")

set(CPACK_DEBIAN_PEERS_PACKAGE_NAME ${_pkg_peers})
set(CPACK_DEBIAN_PEERS_PACKAGE_DEPENDS "${_pkg_common} (= ${ECOA_PACKAGE_VERSION}), passwd")
set(CPACK_DEBIAN_PEERS_PACKAGE_CONTROL_EXTRA ${_gen}/peers/postinst ${_gen}/peers/prerm
    ${_gen}/peers/postrm)
string(CONCAT CPACK_COMPONENT_PEERS_DESCRIPTION
    "ECOA deployment: dbServer, the platform manager and the monitor\n"
    "The peers of the client PDs, each under a systemd unit of its own:\n"
    "dbServer answers their Pluck requests from an SQLite database, PF_Manager\n"
    "exchanges platform status with them, monitor prints their monitoring lines.\n"
    "With the Wireshark dissector of the deployment's messages.")

set(CPACK_DEBIAN_CLIENTS_PACKAGE_NAME ${_pkg_clients})
set(CPACK_DEBIAN_CLIENTS_PACKAGE_DEPENDS "${_pkg_common} (= ${ECOA_PACKAGE_VERSION}), passwd")
set(CPACK_DEBIAN_CLIENTS_PACKAGE_PROVIDES ecoa-clients)
set(CPACK_DEBIAN_CLIENTS_PACKAGE_CONFLICTS ecoa-clients)
set(CPACK_DEBIAN_CLIENTS_PACKAGE_REPLACES ecoa-clients)
set(CPACK_DEBIAN_CLIENTS_PACKAGE_CONTROL_EXTRA ${_gen}/clients/postinst ${_gen}/clients/prerm
    ${_gen}/clients/postrm)
list(JOIN DEPLOYMENT_PDS ", " _pd_list)
string(CONCAT CPACK_COMPONENT_CLIENTS_DESCRIPTION
    "ECOA deployment: the client PDs for peers at ${PEER_HOST}\n"
    "The client PDs ${_pd_list}, built to reach dbServer, the platform\n"
    "manager and the monitor at ${PEER_HOST}, each under a systemd unit of its own\n"
    "with real-time scheduling.")

include(CPack)
