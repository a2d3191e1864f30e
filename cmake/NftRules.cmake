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
endfunction()
