# Reading the layer map (PdLayers.cmake, or a map of the same form): its files and folders,
# and what is wrong with it against a tree.  Script mode as well: the OS-boundary check runs
# with cmake -P.

# pd_layer_files(<layer> <out>): the layer's files as paths relative to the source tree.
function(pd_layer_files layer out)
    set(files "")
    foreach(f IN LISTS PD_LAYER_FILES_${layer})
        list(APPEND files ${PD_LAYER_DIR_${layer}}/${f})
    endforeach()
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# pd_layer_dirs(<out>): the folders of the product, each once.
function(pd_layer_dirs out)
    set(dirs "")
    foreach(layer IN LISTS PD_LAYERS)
        list(APPEND dirs ${PD_LAYER_DIR_${layer}})
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

# pd_layer_map_faults(<root> <map-name> <out>): what is wrong with the map against the tree at
# <root>, one line each: a named file that does not exist, a file named in two layers, a
# product file in no layer.  Empty when every product file is in exactly one layer.
function(pd_layer_map_faults root map_name out)
    set(found "")
    set(mapped "")
    foreach(layer IN LISTS PD_LAYERS)
        pd_layer_files(${layer} files)
        foreach(f IN LISTS files)
            if(NOT EXISTS ${root}/${f})
                list(APPEND found "${map_name}: names ${f} in layer ${layer}, which does not exist")
            endif()
            if(DEFINED _layer_of_${f})
                list(APPEND found "${map_name}: names ${f} in two layers, \
${_layer_of_${f}} and ${layer}: name it in one")
            endif()
            set(_layer_of_${f} ${layer})
            list(APPEND mapped ${f})
        endforeach()
    endforeach()
    pd_layer_dirs(dirs)
    foreach(d IN LISTS dirs)
        file(GLOB_RECURSE in_dir RELATIVE ${root} ${root}/${d}/*)
        list(SORT in_dir)
        foreach(f IN LISTS in_dir)
            if(f MATCHES "\\.(h|hpp|cpp|cc|inc)$" AND NOT f IN_LIST mapped)
                list(APPEND found "${f}: in no layer: name it in its layer in ${map_name}")
            endif()
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
