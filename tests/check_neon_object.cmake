# Fails unless the NEON copy of the block paths (dsp/lanes_neon.cpp) defines no code other than its
# own entries: the processBlockNeon functions and the NEON kernels of dsp/lanes.h, each named
# ...Neon and defined there alone. Any other function it defined would be an inline function (or a
# template) compiled for NEON, and the linker could keep that copy for the callers on the VFP path
# too, which would then fail on a processor without NEON.
execute_process(COMMAND ${NM} -C --defined-only ${OBJECT} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(blocks 0)
set(entries 0)
foreach(line IN LISTS lines)
    # Global code (T) must be an entry; weak code (W, w, i: inline functions, templates) is always
    # shared. Data (constant tables) and local labels do no harm.
    if(line MATCHES "^[0-9a-fA-F]+ ([TWwi]) (.+)$")
        set(kind "${CMAKE_MATCH_1}")
        set(sym "${CMAKE_MATCH_2}")
        if(NOT kind STREQUAL "T" OR NOT sym MATCHES "^dsp::([A-Za-z]+::)?[A-Za-z]+Neon\\(")
            message(FATAL_ERROR "the NEON object defines shared code: ${kind} ${sym}")
        endif()
        math(EXPR entries "${entries} + 1")
        if(sym MATCHES "^dsp::[A-Za-z]+::processBlockNeon\\(")
            math(EXPR blocks "${blocks} + 1")
        endif()
    endif()
endforeach()
if(blocks EQUAL 0)
    message(FATAL_ERROR "the NEON object defines no processBlockNeon entry")
endif()
message(STATUS "NEON object: ${entries} entries (${blocks} block paths), nothing shared")
