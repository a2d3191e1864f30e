# The documents ecoa-common ships in /usr/share/doc/ecoa-common, flat in one folder: their
# links are rewritten for that folder.  A link to another shipped document points at its
# copy there; a link to a file the package does not ship becomes its text and the file's
# place in the source tree, so that no link of the installed documents leads nowhere.
#
# ecoa_doc_copies(<out-dir> <out-files-var> <source>...): the rewritten copies, written
# into <out-dir> at configure time (and again whenever a source changes).
function(ecoa_doc_copies out_dir out_var)
    set(shipped ${ARGN})  # paths relative to the source tree
    set(copies "")
    foreach(doc IN LISTS shipped)
        get_filename_component(doc_dir ${doc} DIRECTORY)
        get_filename_component(doc_name ${doc} NAME)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${CMAKE_SOURCE_DIR}/${doc})
        if(NOT doc MATCHES "\\.md$")
            configure_file(${CMAKE_SOURCE_DIR}/${doc} ${out_dir}/${doc_name} COPYONLY)
            list(APPEND copies ${out_dir}/${doc_name})
            continue()
        endif()
        file(READ ${CMAKE_SOURCE_DIR}/${doc} text)
        # The targets of "[text](target)", found without the bracket: a "]" in an element
        # would upset CMake's lists.
        string(REPLACE "](" "<link>(" marked "${text}")
        string(REGEX MATCHALL "<link>\\([^)# ]+[^) ]*\\)" targets "${marked}")
        list(REMOVE_DUPLICATES targets)
        foreach(found IN LISTS targets)
            string(REGEX MATCH "^<link>\\(([^)#]+)(.*)\\)$" _ "${found}")
            set(target "${CMAKE_MATCH_1}")
            set(anchor "${CMAKE_MATCH_2}")
            set(link "](${target}${anchor})")
            if(target MATCHES "^[a-z]+:")
                continue()  # an address of its own (https:, file:)
            endif()
            if(doc_dir)
                set(from ${doc_dir}/${target})
            else()
                set(from ${target})
            endif()
            cmake_path(NORMAL_PATH from)
            if(from IN_LIST shipped)
                get_filename_component(name ${from} NAME)
                string(REPLACE "${link}" "](${name}${anchor})" text "${text}")
            else()
                string(REPLACE "[${target}${link}" "${from} (in the source tree)" text
                       "${text}")
                string(REGEX REPLACE "([.+*?^$()|\\[])" "\\\\\\1" pattern "${link}")
                string(REGEX REPLACE "\\[([^]]*)${pattern}" "\\1 (${from} in the source tree)"
                       text "${text}")
            endif()
        endforeach()
        file(WRITE ${out_dir}/${doc_name}.new "${text}")
        configure_file(${out_dir}/${doc_name}.new ${out_dir}/${doc_name} COPYONLY)
        list(APPEND copies ${out_dir}/${doc_name})
    endforeach()
    set(${out_var} ${copies} PARENT_SCOPE)
endfunction()
