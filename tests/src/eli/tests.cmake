# Fragmentation and reassembly of ELI messages.
add_shared_test(eli_fragment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fragment_test.cpp LABELS eli)
add_shared_test(eli_header_view_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/header_view_test.cpp
                LABELS eli)
add_shared_test(eli_reassemble_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reassemble_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_fuzz_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_threads_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_bounds_test.cpp TIMEOUT 300 LABELS eli)
