# cmake -DSOURCE_DIR=<top> -DLAYERS="platform;threading;..." -P CheckLayerIncludes.cmake
# Fails when a file of a layer includes a header of a layer that comes later in LAYERS (or of a
# folder that is no layer): code a worker or scanner child runs must never pull in the host's.
cmake_minimum_required(VERSION 3.22)

set(failures "")
set(allowed "")

foreach(layer IN LISTS LAYERS)
    list(APPEND allowed "${layer}")
    file(GLOB files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")

    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")

        foreach(line IN LISTS includes)
            string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
            set(header "${CMAKE_MATCH_1}")
            get_filename_component(folder "${header}" DIRECTORY)

            if(NOT folder IN_LIST allowed)
                file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
                string(APPEND failures "  ${name} includes ${header}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "Includes of a later layer:\n${failures}")
endif()
