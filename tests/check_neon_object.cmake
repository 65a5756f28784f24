# Fails unless the NEON copy of the block paths (dsp/lanes_neon.cpp) defines no code other than its
# processBlockNeon entries. Any other function it defined would be an inline function compiled for
# NEON, and the linker could keep that copy for the callers on the VFP path too, which would then
# fail on a processor without NEON.
execute_process(COMMAND ${NM} -C --defined-only ${OBJECT} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(entries 0)
foreach(line IN LISTS lines)
    # Global or weak code: T, W, w, i. Data (constant tables) and local labels do no harm.
    if(line MATCHES "^[0-9a-fA-F]+ [TWwi] (.+)$")
        set(sym "${CMAKE_MATCH_1}")
        if(sym MATCHES "^dsp::[A-Za-z]+::processBlockNeon\\(")
            math(EXPR entries "${entries} + 1")
        else()
            message(FATAL_ERROR "the NEON object defines shared code: ${sym}")
        endif()
    endif()
endforeach()
if(entries EQUAL 0)
    message(FATAL_ERROR "the NEON object defines no processBlockNeon entry")
endif()
message(STATUS "NEON object: ${entries} entries, nothing shared")
