# A cross build writes its Turtle and presets with programs built for the build machine. Here the
# target's own Turtle writer and plugin_dump run under the emulator and must write the same files
# byte for byte: the bundle and the presets describe the library that was built.
#   cmake -DEMULATOR="qemu-arm;-L;..." -DTURTLE_WRITER=... -DBINARY=tarnwel_lv2.so -DMINOR=0
#         -DMICRO=0 -DBUNDLE=dir -DDUMP=... -DPLUGIN=tarnwel.so -DPRESETS=dir -DWORK=dir
#         -P check_host_tools.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/turtle)
foreach(step "${TURTLE_WRITER};${WORK}/turtle;${BINARY};${MINOR};${MICRO}"
             "${DUMP};${PLUGIN};presets;${WORK}/presets")
    execute_process(COMMAND ${EMULATOR} ${step} RESULT_VARIABLE failed OUTPUT_VARIABLE log
                    ERROR_VARIABLE log)
    if(failed)
        message(FATAL_ERROR "${step} under the emulator exited with ${failed}:\n${log}")
    endif()
endforeach()

foreach(pair "${WORK}/turtle|${BUNDLE}|*.ttl" "${WORK}/presets|${PRESETS}|*")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 target_dir)
    list(GET pair 1 build_dir)
    list(GET pair 2 pattern)
    file(GLOB target_files RELATIVE ${target_dir} ${target_dir}/${pattern})
    file(GLOB build_files RELATIVE ${build_dir} ${build_dir}/${pattern})
    list(SORT target_files)
    list(SORT build_files)
    if(NOT target_files OR NOT target_files STREQUAL build_files)
        message(FATAL_ERROR "the target wrote '${target_files}' in ${target_dir}, the build "
                            "machine '${build_files}' in ${build_dir}")
    endif()
    foreach(name IN LISTS target_files)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${target_dir}/${name}
                                ${build_dir}/${name} RESULT_VARIABLE differs)
        if(differs)
            message(FATAL_ERROR "${name}: the target's writer and the build machine's differ "
                                "(${target_dir}, ${build_dir})")
        endif()
    endforeach()
    list(LENGTH target_files count)
    message(STATUS "${count} files in ${build_dir} as the target writes them")
endforeach()
