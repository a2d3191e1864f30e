# The OS layer of a client PD: the only files of the product that include POSIX and system
# headers or make POSIX calls.  Paths are relative to the source tree (the pdAlpha tree,
# derived from the master, has the same files); tests/os_boundary holds the product to it.

set(OS_LAYER_DIR output/host/cpu/pdBravo/src-gen)

# The layer's implementation: POSIX lives here.
set(OS_LAYER_SOURCES
    apos_probes.cpp
    apos_semaphores.cpp
    apos_threads.cpp
    apos_time.cpp
    apos_timers.cpp
    posix_apos_binding.cpp)

# Headers for the layer's own files, with POSIX types or direct output; no other file
# includes them.
set(OS_LAYER_PRIVATE_HEADERS
    apos_affinity.h
    apos_output.h
    posix_apos_binding_sockets.h)

# The APOS names, types and calls that the rest of the PD includes: held to the same rule as
# the rest of the PD, so that including apos.h brings no socket, signal, thread or timer type.
set(OS_LAYER_PUBLIC_HEADERS
    apos.h
    apos_probes.h
    apos_semaphores.h
    apos_threads.h
    apos_time.h
    apos_timers.h
    apos_types.h
    posix_apos_binding.h)

# The product code under the rule: the PD tree, the node code, the module and the shared
# wire-format code (src/, which the peers use too).  Peers, tests, benchmarks and tools may
# use POSIX.
set(OS_BOUNDARY_CHECKED_DIRS
    output/host/cpu/pdBravo
    output/host/cpu/src-gen
    4-ComponentImplementations
    src)
