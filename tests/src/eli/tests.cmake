# Fragmentation and reassembly of ELI messages.
add_shared_test(eli_fragment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fragment_test.cpp LABELS eli)
add_shared_test(eli_reassemble_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reassemble_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_fuzz_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/reassemble_threads_test.cpp TIMEOUT 300 LABELS eli)

# A libFuzzer target, where the compiler has libFuzzer (clang); a short bounded run is a test.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles(
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }"
    ECOA_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(ECOA_HAVE_LIBFUZZER)
    add_executable(eli_reassemble_fuzzer ${CMAKE_CURRENT_LIST_DIR}/reassemble_fuzzer.cpp)
    target_compile_options(eli_reassemble_fuzzer PRIVATE ${PROJECT_WARNINGS} -fsanitize=fuzzer)
    target_link_options(eli_reassemble_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(eli_reassemble_fuzzer PRIVATE ecoa_shared)
    add_test(NAME shared.eli_reassemble_fuzzer
             COMMAND eli_reassemble_fuzzer -runs=50000 -seed=1 -max_len=70)
    set_tests_properties(shared.eli_reassemble_fuzzer PROPERTIES TIMEOUT 300 LABELS eli)
endif()
