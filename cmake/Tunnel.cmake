# The deployment's WireGuard link in the packages (common): the ecoa-wg command, its unit
# ecoa-wg@peers.service / ecoa-wg@clients.service (the operator enables the one of the
# host's role once the keys are exchanged), and the tunnel's nftables rules that the unit
# loads.  No key is built or packaged: each host makes its own with `ecoa-wg keygen`.
set(ECOA_TUNNEL_BEFORE ${ECOA_PEER_UNITS} ${ECOA_CLIENT_UNITS})
list(JOIN ECOA_TUNNEL_BEFORE " " ECOA_TUNNEL_BEFORE)
set(_tunnel_units ${CMAKE_BINARY_DIR}/deploy/wireguard)
configure_file(${CMAKE_SOURCE_DIR}/deploy/wireguard/ecoa-wg@.service.in
               ${_tunnel_units}/ecoa-wg@.service @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/generated/common/ecoa-wg
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT common)
install(PROGRAMS ${CMAKE_BINARY_DIR}/generated/common/pd-deployment-tunnel.nft
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ecoa COMPONENT common)
# The unit's paths filled in at install time, as the other units' (cmake/InstallUnits.cmake).
install(CODE "set(ECOA_UNITS_SOURCES \"${_tunnel_units}/ecoa-wg@.service\")
set(ECOA_GENERATOR_SOURCES \"\")
set(ECOA_UNIT_DIR \"${ECOA_SYSTEMD_UNIT_DIR}\")
set(ECOA_BINDIR_REL \"${CMAKE_INSTALL_BINDIR}\")
set(ECOA_DEFAULT_SOURCE \"\")
set(ECOA_UNITS_OUT \"${_tunnel_units}/installed\")
include(\"${CMAKE_SOURCE_DIR}/cmake/InstallUnits.cmake\")" COMPONENT common)
