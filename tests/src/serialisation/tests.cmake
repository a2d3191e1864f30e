add_shared_test(serialisation_test SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wire_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/defaults_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/counted_text_test.cpp)
