# Builds the Debian packages of this build with cpack into WORK and checks them with dpkg-deb on
# the build machine: file names, the Architecture field, the file list, and that the packaged
# plug-in is a binary for that architecture (its ELF machine field).
# Then installs the build into a prefix with cmake --install.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DBUILD=dir -DWORK=dir -DARCH=armhf
#         -DVERSION=1.0.0 -DRENDER=ON|OFF -P check_package.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK} RESULT_VARIABLE failed
                OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()

function(check_deb deb package expected_files)
    if(NOT EXISTS ${deb})
        file(GLOB made ${WORK}/*.deb)
        message(FATAL_ERROR "expected ${deb}; cpack made: ${made}")
    endif()
    foreach(field Package Architecture Version)
        execute_process(COMMAND dpkg-deb -f ${deb} ${field} OUTPUT_VARIABLE value
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        set(${field} "${value}")
        if(failed)
            message(FATAL_ERROR "dpkg-deb cannot read ${deb}")
        endif()
    endforeach()
    if(NOT Package STREQUAL package OR NOT Architecture STREQUAL ARCH OR NOT Version STREQUAL VERSION)
        message(FATAL_ERROR "${deb}: Package '${Package}', Architecture '${Architecture}', "
                            "Version '${Version}'; expected ${package}, ${ARCH}, ${VERSION}")
    endif()
    # Regular files only (lines starting with '-'); directories may come and go.
    execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing)
    string(REGEX MATCHALL "\n-[^\n]*" entries "\n${listing}")
    set(files "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE ".* \\./" "/" path "${entry}")
        list(APPEND files "${path}")
    endforeach()
    list(SORT files)
    list(SORT expected_files)
    if(NOT files STREQUAL expected_files)
        message(FATAL_ERROR "${deb} holds '${files}', expected '${expected_files}'")
    endif()
endfunction()

# The plug-in ships its factory programs as presets, one .fxp each and the bank Factory.fxb.
set(presets "/usr/share/tarnwel/presets/Factory.fxb")
foreach(program "Plate" "Room" "Hall" "Cathedral" "Shimmer" "Fifth Shimmer" "Deep Shimmer"
                "Sky Shimmer" "Reverse Swell" "Long Reverse" "Space Echo 1+2" "Space Echo All"
                "Runaway Echo" "Slap Delay" "Ping Pong 1-8" "Dub Chamber" "Everything")
    list(APPEND presets "/usr/share/tarnwel/presets/${program}.fxp")
endforeach()
set(plugin_deb ${WORK}/tarnwel_${VERSION}_${ARCH}.deb)
check_deb(${plugin_deb} tarnwel "/usr/lib/vst/tarnwel.so;${presets}")
if(RENDER)
    check_deb(${WORK}/tarnwel-render_${VERSION}_${ARCH}.deb tarnwel-render
              "/usr/bin/tarnwel-render;/usr/share/man/man1/tarnwel-render.1.gz")
endif()

# ELF e_machine (offset 18, little-endian) of the packaged plug-in against the label.
set(machines "amd64=3e00" "armhf=2800" "arm64=b700")
execute_process(COMMAND dpkg-deb -x ${plugin_deb} ${WORK}/unpacked RESULT_VARIABLE failed)
file(READ ${WORK}/unpacked/usr/lib/vst/tarnwel.so machine OFFSET 18 LIMIT 2 HEX)
list(FIND machines "${ARCH}=${machine}" match)
if(match LESS 0)
    message(FATAL_ERROR "the plug-in in ${plugin_deb} has ELF machine ${machine}, not one for ${ARCH}")
endif()

# The same install rules serve `cmake --install` to a prefix.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed OR NOT EXISTS ${WORK}/prefix/lib/vst/tarnwel.so
   OR NOT EXISTS "${WORK}/prefix/share/tarnwel/presets/Long Reverse.fxp")
    message(FATAL_ERROR "cmake --install to a prefix did not install lib/vst/tarnwel.so and the "
                        "presets in share/tarnwel/presets:\n${log}")
endif()
if(RENDER AND NOT EXISTS ${WORK}/prefix/bin/tarnwel-render)
    message(FATAL_ERROR "cmake --install to a prefix did not install bin/tarnwel-render")
endif()
message(STATUS "packages for ${ARCH} are correct: ${plugin_deb}")
