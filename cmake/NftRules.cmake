# generated/common/pd-deployment.nft: the nftables rules that admit the deployment's UDP
# datagrams only from its peers, with the ports of the deployment table filled in
# (tools/nftables/pd-deployment.nft.in; SECURITY.md says how to load them).
# deployment_nft_ports(<client out> <peer out>): the ports where the clients receive from the
# peers, and where the peers (the monitor among them) receive from the clients.
function(deployment_nft_ports client_out peer_out)
    set(client_ports "")
    set(peer_ports "")
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        foreach(channel DBSERVER_RX PF_MANAGER_RX)
            deployment_port(${pd} ${channel} port)
            list(APPEND client_ports ${port})
        endforeach()
        foreach(channel DBSERVER_TX PF_MANAGER_TX)
            deployment_port(${pd} ${channel} port)
            list(APPEND peer_ports ${port})
        endforeach()
    endforeach()
    deployment_value(${PD_MASTER_NAME} MONITORING_PORT monitoring)
    list(APPEND peer_ports ${monitoring})
    set(${client_out} ${client_ports} PARENT_SCOPE)
    set(${peer_out} ${peer_ports} PARENT_SCOPE)
endfunction()

function(deployment_generate_nft)
    deployment_nft_ports(client_ports peer_ports)
    list(JOIN client_ports ", " DEPLOYMENT_NFT_CLIENT_PORTS)
    list(JOIN peer_ports ", " DEPLOYMENT_NFT_PEER_PORTS)
    list(JOIN DEPLOYMENT_PDS ", " pds)
    set(DEPLOYMENT_NFT_NOTE "clients ${pds}, BASE_PORT ${BASE_PORT}. Do not edit.")
    configure_file(${PROJECT_SOURCE_DIR}/tools/nftables/pd-deployment.nft.in
                   ${CMAKE_BINARY_DIR}/generated/common/pd-deployment.nft @ONLY)
    # With the WireGuard link on: the same ports, only through the tunnel.
    configure_file(${PROJECT_SOURCE_DIR}/tools/nftables/pd-deployment-tunnel.nft.in
                   ${CMAKE_BINARY_DIR}/generated/common/pd-deployment-tunnel.nft @ONLY)
    # The link's command, with the table's tunnel addresses and port.
    set(TUNNEL_NOTE "interface ${TUNNEL_INTERFACE}, port ${TUNNEL_PORT}, peers ${TUNNEL_PEERS_ADDR}, clients ${TUNNEL_CLIENTS_ADDR}/${TUNNEL_PREFIX_LEN}")
    configure_file(${PROJECT_SOURCE_DIR}/tools/wireguard/ecoa-wg.in
                   ${CMAKE_BINARY_DIR}/generated/common/ecoa-wg @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
