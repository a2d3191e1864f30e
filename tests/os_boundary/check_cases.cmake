# cmake -DWORK_DIR=<dir> -P check_cases.cmake: the check of the OS boundary against small
# trees, each a clean tree with one change, and the violations it must report (none for the
# clean tree itself: POSIX in the layer, standard headers, comments and texts that name POSIX
# calls are all allowed).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/os_boundary.cmake)

set(failed 0)

# A tree with an OS layer of one source, one private and one public header, and a core of
# two files, with its layer map.
function(write_clean_tree dir)
    file(REMOVE_RECURSE ${dir})
    file(WRITE ${dir}/layer.cmake [=[
set(PD_LAYERS os core)
set(PD_LAYER_DIR_os layer)
set(PD_LAYER_FILES_os posix_impl.cpp posix_private.h api.h)
set(PD_OS_PRIVATE_HEADERS posix_private.h)
set(PD_LAYER_DIR_core core)
set(PD_LAYER_FILES_core user.cpp sub/user_helper.h)
]=])
    file(WRITE ${dir}/layer/posix_impl.cpp [=[
#include "api.h"
#include <pthread.h>
#include <sys/prctl.h>
#include "posix_private.h"
void Name_Self(const char* n) { prctl(PR_SET_NAME, n, 0, 0, 0); }
]=])
    file(WRITE ${dir}/layer/posix_private.h [=[
#include <netinet/in.h>
void setup(struct sockaddr_in* a);
]=])
    file(WRITE ${dir}/layer/api.h [=[
#include <cstdint>
void Name_Self(const char* n);
]=])
    file(WRITE ${dir}/core/sub/user_helper.h [=[
#include <chrono>
void my_socket();
]=])
    file(WRITE ${dir}/core/user.cpp [=[
#include <cstdio>
#include <mutex>
#include "api.h"
#include "sub/user_helper.h"
// Names itself through the layer, not with prctl(PR_SET_NAME, ...) or pthread_setname_np().
void start() { Name_Self("user"); std::printf("pthread_create(%d)\n", 1); my_socket(); }
]=])
endfunction()

# check_case(<name> <path> <content> <expected>): the clean tree with <path> written as
# <content> must give exactly the violations <expected> (one a line).
function(check_case name path content expected)
    set(dir ${WORK_DIR}/${name})
    write_clean_tree(${dir})
    if(NOT path STREQUAL "")
        file(WRITE ${dir}/${path} "${content}")
    endif()
    os_boundary_violations(${dir} ${dir}/layer.cmake got)
    list(JOIN got "\n" got)
    string(STRIP "${expected}" expected)
    if(NOT got STREQUAL expected)
        message(NOTICE "case ${name}:\n  expected:\n${expected}\n  got:\n${got}")
        set(failed 1 PARENT_SCOPE)
    endif()
endfunction()

check_case(clean_tree "" "" "")

check_case(posix_header_in_core core/user.cpp [=[
#include "api.h"
#include <sys/prctl.h>
]=] [=[
core/user.cpp:2: includes <sys/prctl.h>, which is not a C++ standard header: POSIX and system headers belong to the OS layer
]=])

check_case(c_names_and_nested_paths core/sub/user_helper.h [=[
#include <stdio.h>
  #  include <bits/types.h>
#include <sched.h>
]=] [=[
core/sub/user_helper.h:1: includes <stdio.h>, which is not a C++ standard header: POSIX and system headers belong to the OS layer
core/sub/user_helper.h:2: includes <bits/types.h>, which is not a C++ standard header: POSIX and system headers belong to the OS layer
core/sub/user_helper.h:3: includes <sched.h>, which is not a C++ standard header: POSIX and system headers belong to the OS layer
]=])

check_case(apos_services_in_core core/sub/user_helper.h [=[
#include <ctime>
#include <chrono>
#include <thread>
#include <csignal>
]=] [=[
core/sub/user_helper.h:1: includes <ctime>: time, signals and threads come through the APOS layer
core/sub/user_helper.h:3: includes <thread>: time, signals and threads come through the APOS layer
core/sub/user_helper.h:4: includes <csignal>: time, signals and threads come through the APOS layer
]=])

check_case(socket_type_in_public_header layer/api.h [=[
#include <cstdint>
#include <netinet/in.h>
]=] [=[
layer/api.h:2: includes <netinet/in.h>, which is not a C++ standard header: POSIX and system headers belong to the OS layer
]=])

check_case(private_header_outside_layer core/user.cpp [=[
#include "api.h"
#include "../layer/posix_private.h"
]=] [=[
core/user.cpp:2: includes "posix_private.h", a private header of the OS layer
]=])

# <mutex> brings <pthread.h> along, so a call needs no include of its own to compile.
check_case(posix_call_without_include core/user.cpp [=[
#include <mutex>
void raise_me(sched_param* p) {
    int policy = 0; pthread_setschedparam(pthread_self(), SCHED_FIFO, p); (void)policy;
    std::bind(f, 1);  obj.connect(2);  Send_To_Socket(3);
    auto t = ::sched_yield ();
}
]=] [=[
core/user.cpp:3: calls pthread_setschedparam(): POSIX calls belong to the OS layer
core/user.cpp:5: calls sched_yield(): POSIX calls belong to the OS layer
]=])

# The map itself: a product file that it does not name, one it names twice, one it names that
# the tree no longer has.  A file outside the product's folders is no concern of it.
check_case(file_in_no_layer core/new_helper.cpp [=[
#include "api.h"
]=] [=[
core/new_helper.cpp: in no layer: name it in its layer in layer.cmake
]=])

check_case(file_outside_the_product tools/probe.cpp [=[
#include <pthread.h>
]=] "")

check_case(file_in_two_layers layer.cmake [=[
set(PD_LAYERS os api core)
set(PD_LAYER_DIR_os layer)
set(PD_LAYER_FILES_os posix_impl.cpp posix_private.h api.h)
set(PD_OS_PRIVATE_HEADERS posix_private.h)
set(PD_LAYER_DIR_api layer)
set(PD_LAYER_FILES_api api.h)
set(PD_LAYER_DIR_core core)
set(PD_LAYER_FILES_core user.cpp sub/user_helper.h)
]=] [=[
layer.cmake: names layer/api.h in two layers, os and api: name it in one
]=])

function(check_missing_case name file expected)
    set(dir ${WORK_DIR}/${name})
    write_clean_tree(${dir})
    file(REMOVE ${dir}/${file})
    os_boundary_violations(${dir} ${dir}/layer.cmake got)
    if(NOT got STREQUAL expected)
        message(NOTICE "case ${name}:\n  expected:\n${expected}\n  got:\n${got}")
        set(failed 1 PARENT_SCOPE)
    endif()
endfunction()
check_missing_case(listed_file_missing layer/posix_private.h
                   "layer.cmake: names layer/posix_private.h in layer os, which does not exist")

if(failed)
    message(FATAL_ERROR "the check of the OS boundary misjudged a case")
endif()
message(STATUS "every case judged as expected")
