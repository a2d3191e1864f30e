# The wire layer (src/, ecoa_shared): fragmentation and reassembly of ELI messages, the
# sender check and the serialisation.
add_shared_test(eli_fragment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fragment_test.cpp LABELS eli)
add_shared_test(eli_header_view_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/header_view_test.cpp
                LABELS eli)
add_shared_test(eli_reassemble_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reassemble_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_fuzz_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_threads_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_bounds_test.cpp TIMEOUT 300 LABELS eli)

add_shared_test(sender_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_check_test.cpp)

add_shared_test(serialisation_test SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wire_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/defaults_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/counted_text_test.cpp)
