# Run by `cmake --install` (and cpack): writes the systemd units and /etc/default/ecoa with
# the paths of this install, so that `--prefix` carries into the units' ExecStart lines.
# Set by the caller: ECOA_UNITS_SOURCES (configured units, %BINDIR% etc. left open),
# ECOA_UNIT_DIR, ECOA_BINDIR_REL, ECOA_DEFAULT_SOURCE (empty: none), ECOA_UNITS_OUT (a
# folder of the build for the filled-in units).  DESTDIR is honoured
# by file(INSTALL).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_etc /etc) # the Debian layout: /usr/bin, but /etc
else()
    set(_etc ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(_out ${ECOA_UNITS_OUT})
file(MAKE_DIRECTORY ${_out})
foreach(src IN LISTS ECOA_UNITS_SOURCES)
    get_filename_component(name ${src} NAME)
    file(READ ${src} text)
    string(REPLACE "%BINDIR%" "${CMAKE_INSTALL_PREFIX}/${ECOA_BINDIR_REL}" text "${text}")
    string(REPLACE "%DEFAULT_FILE%" "${_etc}/default/ecoa" text "${text}")
    string(REPLACE "%DOC_DIR%" "${CMAKE_INSTALL_PREFIX}/share/doc/ecoa-common" text "${text}")
    file(WRITE ${_out}/${name} "${text}")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ECOA_UNIT_DIR}" TYPE FILE
         FILES ${_out}/${name})
endforeach()
if(ECOA_DEFAULT_SOURCE)
    file(INSTALL DESTINATION "${_etc}/default" TYPE FILE FILES ${ECOA_DEFAULT_SOURCE})
endif()
