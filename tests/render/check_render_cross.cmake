# The cross-built tarnwel-render under the build's emulator: it renders the demo signal through a
# program to a file, then reads that file back through a second render, so the target's builds of
# libsndfile and the C++ runtime are exercised both ways. The tool's full tests host x86 plug-ins
# and run on the native build.
#   cmake -DTOOL=... -DEMULATOR="qemu-arm;-L;..." -DWORK=dir -P check_render_cross.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(step "--program;Hall;--length;1;--tail;0.5;-o;${WORK}/demo.wav"
             "${WORK}/demo.wav;--set;out=-6;--tail;0;-o;${WORK}/again.wav")
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${step} RESULT_VARIABLE failed
                    OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(failed)
        message(FATAL_ERROR "tarnwel-render ${step} exited with ${failed}:\n${log}")
    endif()
endforeach()
# 1.5 s and 1 s of 32-bit float stereo at 44100 Hz, past the header.
file(SIZE ${WORK}/demo.wav first)
file(SIZE ${WORK}/again.wav second)
if(first LESS 529200 OR NOT second EQUAL first)
    message(FATAL_ERROR "renders of ${first} and ${second} bytes; expected the same size, over 529200")
endif()
message(STATUS "the cross-built tarnwel-render renders and reads back: ${log}")
