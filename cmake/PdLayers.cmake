# The layers of a client PD, and which file of the product belongs to which: the one map.
# The OS-boundary check (tests/os_boundary) holds the product to it, and fails on a product
# file that is in no layer or in two; the unit tests' layer libraries (tests/layers.cmake) are
# built from it.  A new product file is named here, in its layer.  Only data: the functions
# that read it are in PdLayerMap.cmake.
#
# Each layer is a folder below the source tree (PD_LAYER_DIR_<layer>) and the files of the
# layer below it (PD_LAYER_FILES_<layer>).  The PD's own layers share the master tree's folder
# (pdAlpha's tree, derived from it, has the same files); the others have folders of their own.
# The folders together are the product: everything below them is in a layer.  Peers, tests,
# benchmarks and tools are not product code.
#
#   os         the APOS layer over POSIX: the only files that include POSIX and system
#              headers or make POSIX calls (and the service manager's, libsystemd)
#   wire       the wire format (src/, ecoa_shared, which the peers use too): types, defaults,
#              serialisation, ELI header, fragments, reassembly, the sender rule
#   core       the PD core: start-up, PD controller and manager, ELI send and dispatch, VC ids,
#              timer events, the PD's logging, the timing constants
#   container  the component container: controller, Ticker, Pluck client, manager, the
#              container interface
#   node       the node services both PDs compile: time and files, logging, message queue
#   module     the application module
set(PD_LAYERS os wire core container node module)

set(_pd_tree output/host/cpu/pdBravo/src-gen)

set(PD_LAYER_DIR_os ${_pd_tree})
set(PD_LAYER_FILES_os
    apos.h
    apos_affinity.h
    apos_output.h
    apos_probes.cpp
    apos_probes.h
    apos_semaphores.cpp
    apos_semaphores.h
    apos_service.cpp
    apos_service.h
    apos_threads.cpp
    apos_threads.h
    apos_time.cpp
    apos_time.h
    apos_timers.cpp
    apos_timers.h
    apos_types.h
    posix_apos_binding.cpp
    posix_apos_binding.h
    posix_apos_binding_sockets.h)
# The OS layer's headers for its own files only, with POSIX types or direct output: no other
# file includes them.  The layer's other headers are the APOS names, types and calls that the
# rest of the PD includes, held to the rule of the rest, so that including apos.h brings no
# socket, signal, thread or timer type.
set(PD_OS_PRIVATE_HEADERS
    apos_affinity.h
    apos_output.h
    posix_apos_binding_sockets.h)

set(PD_LAYER_DIR_wire src)
set(PD_LAYER_FILES_wire
    Defaulter.cpp
    Defaulter.h
    ECOA.h
    copy_alignment.h
    ELI_ECOA__deserialiser.cpp
    ELI_ECOA__deserialiser.h
    ELI_ECOA__serialiser.cpp
    ELI_ECOA__serialiser.h
    ELI_Header_View.cpp
    ELI_Header_View.h
    ELI_In__deserialiser.cpp
    ELI_In__deserialiser.h
    ELI_Message.cpp
    ELI_Message.h
    ELI_Out__serialiser.cpp
    ELI_Out__serialiser.h
    ecoa_log_sink.h
    fragment.cpp
    fragment.h
    reassemble.cpp
    reassemble.h
    sender_check.cpp
    sender_check.h
    sql__string_copy.h)

set(PD_LAYER_DIR_core ${_pd_tree})
set(PD_LAYER_FILES_core
    main.cpp
    pdBravo_ELI_In.cpp
    pdBravo_ELI_In.h
    pdBravo_ELI_Support.cpp
    pdBravo_ELI_Support.h
    pdBravo_PD_Controller.cpp
    pdBravo_PD_Controller.h
    pdBravo_PD_Manager.cpp
    pdBravo_PD_Manager.h
    pdBravo_Timer_Event_Handler.cpp
    pdBravo_Timer_Event_Handler.h
    pdBravo_Timer_Event_Manager.cpp
    pdBravo_Timer_Event_Manager.h
    pdBravo_Timing.h
    pdBravo_VC_IDS.cpp
    pdBravo_VC_IDS.h
    pdBravo_ecoaLog.cpp
    pdBravo_ecoaLog.h)

set(PD_LAYER_DIR_container ${_pd_tree})
set(PD_LAYER_FILES_container
    Client/modClient_container.cpp
    Client/modClient_container.h
    Client/modClient_t/Client_modClient_t_ILI.cpp
    Client/modClient_t/Client_modClient_t_ILI.h
    Client2/Client2_Manager.cpp
    Client2/Client2_Manager.h
    Client2/Ticker/Client2_Ticker_Controller.cpp
    Client2/Ticker/Client2_Ticker_Controller.h
    Client2/modClientInst/Client2_modClientInst_Controller.cpp
    Client2/modClientInst/Client2_modClientInst_Controller.h
    Client2/service/req/Client2_svc_Pluck_Controller.cpp
    Client2/service/req/Client2_svc_Pluck_Controller.h)

set(PD_LAYER_DIR_node output/host/cpu/src-gen)
set(PD_LAYER_FILES_node
    ECOA_file_handler.cpp
    ECOA_file_handler.h
    ECOA_time_utils.cpp
    ECOA_time_utils.h
    ecoaLog.cpp
    ecoaLog.h
    ecoaLog_line.h
    ecoaLog_rate_limit.cpp
    ecoaLog_rate_limit.h
    message_queue.cpp
    message_queue.h)

set(PD_LAYER_DIR_module 4-ComponentImplementations)
set(PD_LAYER_FILES_module
    Client/modClient/modClient.cpp
    Client/modClient/modClient.h)
