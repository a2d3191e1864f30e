# The PD core and the ELI send and dispatch: unit tests over recording fakes (the units'
# sources compiled in), and process tests of the real program against loopback peers.
set(_pdc_dir ${CMAKE_CURRENT_LIST_DIR})
set(_pdc_src ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen)

add_tool_test(pd_core_unit_test
    SOURCES ${_pdc_dir}/pd_core_unit_test.cpp ${_pdc_dir}/pd_core_fakes.cpp
            ${TEST_SUPPORT_DIR}/udp_peer.cpp
            ${_pdc_src}/pdBravo_PD_Controller.cpp ${_pdc_src}/pdBravo_PD_Manager.cpp
            ${_pdc_src}/pdBravo_VC_IDS.cpp ${_pdc_src}/pdBravo_ELI_Support.cpp
            ${_pdc_src}/pdBravo_ELI_In.cpp
    LIBS ecoa_shared)
target_include_directories(pd_core_unit_test PRIVATE ${_pdc_dir} ${_pdc_src}
    ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen ${CMAKE_SOURCE_DIR}/4-ComponentImplementations/Client/modClient
    ${CMAKE_BINARY_DIR}/generated/pdBravo)

add_pd_test(pd_core_process_test
    SOURCES ${_pdc_dir}/pd_core_process_test.cpp ${TEST_SUPPORT_DIR}/pd_process.cpp
            ${TEST_SUPPORT_DIR}/udp_peer.cpp
    PORTS TIMEOUT 150)
