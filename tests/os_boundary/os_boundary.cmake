# The rule of the OS boundary, as a check over a source tree.  Outside the OS layer's
# implementation and private headers (named by the layer map, cmake/PdLayers.cmake), code
# includes only headers of the C++ standard library, and of those not <ctime>, <csignal> or
# <thread> (time, signals and threads come through the APOS layer); it includes no private
# header of the layer and makes no POSIX call of its own, since a standard header such as
# <mutex> may bring <pthread.h> along unseen.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PdLayerMap.cmake)

# C++ standard headers that stand for an OS service the APOS layer provides.
set(_OSB_APOS_SERVICES ctime csignal thread)

# POSIX calls of threads, scheduling, signals, timers, clocks, semaphores and sockets.
set(_OSB_POSIX_CALLS
    "pthread_[a-z_]+|sched_[a-z_]+|prctl|sigaction|sigprocmask|sigwait|sigwaitinfo"
    "|sigtimedwait|kill|timer_create|timer_settime|timer_gettime|timer_delete|clock_gettime"
    "|clock_nanosleep|nanosleep|usleep|sem_init|sem_wait|sem_timedwait|sem_trywait|sem_post"
    "|sem_destroy|socket|bind|connect|sendto|sendmsg|recvfrom|recvmsg|setsockopt|inet_aton"
    "|inet_ntop|inet_pton")
string(CONCAT _OSB_POSIX_CALLS ${_OSB_POSIX_CALLS})

# os_boundary_violations(<root> <map-file> <out-var>): the violations in the tree at <root>,
# one line each ("path:line: what"), paths relative to <root>, after the faults of the layer
# map <map-file> (cmake/PdLayers.cmake) against the tree; empty when the tree keeps the rule.
function(os_boundary_violations root map_file out_var)
    include(${map_file})
    file(RELATIVE_PATH map_name ${root} ${map_file})
    pd_layer_map_faults(${root} ${map_name} found)

    # The layer's implementation: its sources and private headers.
    set(layer_impl "")
    foreach(f IN LISTS PD_LAYER_FILES_os)
        if(f MATCHES "\\.cpp$" OR f IN_LIST PD_OS_PRIVATE_HEADERS)
            list(APPEND layer_impl ${PD_LAYER_DIR_os}/${f})
        endif()
    endforeach()

    set(files "")
    pd_layer_dirs(dirs)
    foreach(d IN LISTS dirs)
        file(GLOB_RECURSE in_dir RELATIVE ${root} ${root}/${d}/*.h ${root}/${d}/*.hpp
             ${root}/${d}/*.cpp ${root}/${d}/*.cc ${root}/${d}/*.inc)
        list(APPEND files ${in_dir})
    endforeach()
    list(SORT files)

    foreach(f IN LISTS files)
        if(f IN_LIST layer_impl)
            continue()
        endif()
        _osb_file_violations(${root} ${f} file_found)
        list(APPEND found ${file_found})
    endforeach()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# The violations of one file outside the layer's implementation.
function(_osb_file_violations root f out_var)
    file(READ ${root}/${f} content)
    # One list element per line: characters that CMake lists treat specially are hidden first.
    string(REPLACE "\\" "<bs>" content "${content}")
    string(REPLACE ";" "<sc>" content "${content}")
    string(REPLACE "[" "<lb>" content "${content}")
    string(REPLACE "]" "<rb>" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")

    set(found "")
    set(n 0)
    foreach(line IN LISTS lines)
        math(EXPR n "${n} + 1")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
            set(h ${CMAKE_MATCH_1})
            if(NOT h MATCHES "^[a-z_0-9]+$")
                list(APPEND found "${f}:${n}: includes <${h}>, which is not a C++ standard \
header: POSIX and system headers belong to the OS layer")
            elseif(h IN_LIST _OSB_APOS_SERVICES)
                list(APPEND found "${f}:${n}: includes <${h}>: time, signals and threads come \
through the APOS layer")
            endif()
            continue()
        endif()
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            get_filename_component(h ${CMAKE_MATCH_1} NAME)
            if(h IN_LIST PD_OS_PRIVATE_HEADERS)
                list(APPEND found "${f}:${n}: includes \"${h}\", a private header of the OS layer")
            endif()
            continue()
        endif()
        # Calls in code only: comments and string literals are not looked at.
        string(REGEX REPLACE "//.*$" "" code "${line}")
        string(REGEX REPLACE "\"([^\"]|<bs>\")*\"" "\"\"" code "${code}")
        # A member or another namespace's function of the same name is not the POSIX call.
        if(code MATCHES "(^|[^A-Za-z0-9_:.>])(::)?(${_OSB_POSIX_CALLS})[ \t]*\\(")
            list(APPEND found "${f}:${n}: calls ${CMAKE_MATCH_3}(): POSIX calls belong to the \
OS layer")
        endif()
    endforeach()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
