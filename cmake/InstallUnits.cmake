# Run by `cmake --install` (and cpack): writes the systemd units and /etc/default/ecoa with
# the paths of this install, so that `--prefix` carries into the units' ExecStart lines.
# Set by the caller: ECOA_UNITS_SOURCES (configured units, %BINDIR% etc. left open),
# ECOA_UNIT_DIR, ECOA_BINDIR_REL, ECOA_DEFAULT_SOURCE (empty: none), ECOA_UNITS_OUT (a
# folder of the build for the filled-in units), and optionally ECOA_GENERATOR_SOURCES (the
# systemd generators, installed into ECOA_GENERATOR_DIR) and ECOA_HELPER_SOURCES (programs
# the units run, installed into ECOA_HELPER_DIR).  DESTDIR is honoured by
# file(INSTALL).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_etc /etc) # the Debian layout: /usr/bin, but /etc
else()
    set(_etc ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(_out ${ECOA_UNITS_OUT})
file(MAKE_DIRECTORY ${_out})
# install_filled(<folder under the prefix> <FILE or PROGRAM> <source>...)
function(install_filled dir type)
    foreach(src IN LISTS ARGN)
        get_filename_component(name ${src} NAME)
        file(READ ${src} text)
        string(REPLACE "%BINDIR%" "${CMAKE_INSTALL_PREFIX}/${ECOA_BINDIR_REL}" text "${text}")
        string(REPLACE "%DEFAULT_FILE%" "${_etc}/default/ecoa" text "${text}")
        string(REPLACE "%DOC_DIR%" "${CMAKE_INSTALL_PREFIX}/share/doc/ecoa-common" text "${text}")
        string(REPLACE "%DATA_DIR%" "${CMAKE_INSTALL_PREFIX}/share/ecoa" text "${text}")
        string(REPLACE "%UNIT_DIR%" "${CMAKE_INSTALL_PREFIX}/${ECOA_UNIT_DIR}" text "${text}")
        file(WRITE ${_out}/${name} "${text}")
        file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${dir}" TYPE ${type}
             FILES ${_out}/${name})
    endforeach()
endfunction()
install_filled(${ECOA_UNIT_DIR} FILE ${ECOA_UNITS_SOURCES})
if(ECOA_GENERATOR_SOURCES)
    install_filled(${ECOA_GENERATOR_DIR} PROGRAM ${ECOA_GENERATOR_SOURCES})
endif()
if(ECOA_HELPER_SOURCES)
    install_filled(${ECOA_HELPER_DIR} PROGRAM ${ECOA_HELPER_SOURCES})
endif()
if(ECOA_DEFAULT_SOURCE)
    file(INSTALL DESTINATION "${_etc}/default" TYPE FILE FILES ${ECOA_DEFAULT_SOURCE})
endif()
