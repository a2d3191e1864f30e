# The deployment as an operator installs it: the Debian packages built by scripts/package,
# checked by lintian, installed by apt into fresh minimal Debian roots (debootstrap, cached
# under /var/cache/ecoa-client-pds-test-roots: the first run downloads for a minute or two,
# later ones nothing), run there from the installed files, and booted under systemd.  Root
# only (elsewhere each test skips and says so); the plain build only, since the packages
# are plain builds of their own whatever this build's sanitizers.
if(SANITIZE OR FUZZ OR SPLIT_CLIENTS_BUILD)
    return()
endif()

# The addresses of the split namespaces: the split clients' package carries the peers' one,
# and its ecoa-wg gives both to the WireGuard link (the tunnel run of InstalledSplitRun).
foreach(_pkg_role PEERS CLIENTS)
    file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/lib/split-net.sh _pkg_split_line
         REGEX "^SPLIT_NET_${_pkg_role}_ADDR=[0-9.]+$")
    string(REGEX REPLACE ".*=" "" _pkg_split_addr "${_pkg_split_line}")
    if(NOT _pkg_split_addr)
        message(FATAL_ERROR "scripts/lib/split-net.sh names no SPLIT_NET_${_pkg_role}_ADDR")
    endif()
    string(TOLOWER ${_pkg_role} _pkg_role)
    set(_pkg_split_${_pkg_role} ${_pkg_split_addr})
endforeach()

set(_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
set(_pkg_local ${_pkg_dir}/local)
set(_pkg_split ${_pkg_dir}/split)
set(_pkg_here ${CMAKE_CURRENT_LIST_DIR})

# Both package sets: peers and clients on one host (127.0.0.1), and the clients for the
# peers' namespace of the split run; four build jobs, beside the tests running meanwhile.
# The one-host set is also made at a higher version first (the upgrade of the booted
# test), from the same build: only cpack runs again.
set(_pkg_upgrade ${_pkg_dir}/upgrade)
set(_pkg_script ${CMAKE_SOURCE_DIR}/scripts/package)
add_test(NAME packaging.BuildPackages
         COMMAND env PACKAGE_JOBS=4 sh -c "'${_pkg_script}' --build-dir '${_pkg_local}' --version '${ECOA_PACKAGE_VERSION}+1' && rm -rf '${_pkg_upgrade}' && mv '${_pkg_local}/packages' '${_pkg_upgrade}' && '${_pkg_script}' --build-dir '${_pkg_local}' && '${_pkg_script}' --peer-host ${_pkg_split_peers} --tunnel-addrs ${_pkg_split_peers} ${_pkg_split_clients} --build-dir '${_pkg_split}'")
set_tests_properties(packaging.BuildPackages PROPERTIES FIXTURES_SETUP packaging_debs
                     TIMEOUT 900 LABELS packaging)

add_test(NAME packaging.Lintian
         COMMAND ${_pkg_here}/lintian_test.sh ${_pkg_local}/packages ${_pkg_split}/packages)
# The two that run the programs: under the launcher, which ends them with the test, on the
# host's network for apt (the programs run in namespaces of their own).
add_netns_test(NAME packaging.InstalledSplitRun HOST_NETWORK
               COMMAND ${_pkg_here}/installed_split_test.sh ${_pkg_split}/packages
                       ${CMAKE_SOURCE_DIR}/scripts/lib/split-net.sh ${_pkg_dir}/tmp)
add_netns_test(NAME packaging.BootedUnderSystemd HOST_NETWORK
               COMMAND ${_pkg_here}/booted_test.sh ${_pkg_local}/packages ${_pkg_dir}/tmp ${_pkg_upgrade})
add_test(NAME packaging.InstallPrefix
         COMMAND ${_pkg_here}/install_prefix_test.sh ${_pkg_local} ${_pkg_dir}/tmp)
set_tests_properties(packaging.Lintian packaging.InstallPrefix
                     PROPERTIES FIXTURES_REQUIRED packaging_debs)
set_property(TEST packaging.InstalledSplitRun packaging.BootedUnderSystemd
             APPEND PROPERTY FIXTURES_REQUIRED packaging_debs)
set_tests_properties(packaging.Lintian packaging.InstalledSplitRun packaging.BootedUnderSystemd
                     packaging.InstallPrefix
                     PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS packaging)

# No Debian mirror within reach (the launcher's network namespace has none) and no root in a
# fresh cache: one line, and the test skips.
add_netns_test(NAME packaging.SkipsWithoutTheMirror COMMAND ${_pkg_here}/no_mirror_test.sh)
set_tests_properties(packaging.SkipsWithoutTheMirror PROPERTIES TIMEOUT 60 LABELS packaging
    PASS_REGULAR_EXPRESSION "^packaging\\.SkipsWithoutTheMirror: skipped: the Debian mirror [^\n ]+ is unreachable from here \\([^\n]+\\): no Debian root can be made\nexit 77\n$")
