# The web edition: the engine, the framework and the web binding as one WebAssembly module,
# tarnwel.wasm, that needs no JavaScript runtime of the compiler's: its imports are a handful of
# functions that web/engine.js supplies (the C library's write to standard error, its exit, and
# the memory-growth notice). Only this is built with the wasm preset; the plug-in libraries,
# whose link contract is the C library and libm with one export, know nothing of it.
#
# Two builds of it: tarnwel.wasm, plain WebAssembly, and tarnwel-simd.wasm, the same sources
# compiled for WebAssembly's 128-bit SIMD (the compiler vectorises the loops it can), which runs
# faster where the browser has it. -ffp-contract=off holds in both and SIMD128 has no fused
# multiply-add, so both compute the same samples; the tests check it on the golden renders.
#
# Built without exception support (the compiler's needs runtime JavaScript): an instance checks
# for its memory before it allocates (framework/web/binding.h). The memory may grow while an
# instance is made, never after: a block allocates nothing.

add_library(rad_web STATIC framework/web/binding.cpp)
target_link_libraries(rad_web PUBLIC rad_framework)
tarnwel_apply_flags(rad_web)

set(TARNWEL_WEB_LINK_OPTIONS
    -sSTANDALONE_WASM=1 --no-entry -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1
    -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB -sTOTAL_STACK=1MB -sABORTING_MALLOC=0
    -sSUPPORT_LONGJMP=0 -sERROR_ON_UNDEFINED_SYMBOLS=1)

# The SIMD128 copies of the three libraries: the same sources, definitions and flags, plus
# -msimd128.
foreach(library rad_framework tarnwel_core rad_web)
    get_target_property(sources ${library} SOURCES)
    get_target_property(definitions ${library} COMPILE_DEFINITIONS)
    add_library(${library}_simd STATIC ${sources})
    target_include_directories(${library}_simd PUBLIC ${PROJECT_SOURCE_DIR})
    if(definitions)
        target_compile_definitions(${library}_simd PRIVATE ${definitions})
    endif()
    tarnwel_apply_flags(${library}_simd)
    target_compile_options(${library}_simd PRIVATE -msimd128)
endforeach()

# tarnwel_add_web_module(TARGET OUTPUT_NAME SIMD|SCALAR [LINK_OPTIONS...]): one build of the
# module.
function(tarnwel_add_web_module target output kind)
    # The exports are sources of the module itself: nothing calls them from inside, so a static
    # library's copy would never be linked.
    add_executable(${target} ${PROJECT_SOURCE_DIR}/product/web_entry.cpp
                   ${PROJECT_SOURCE_DIR}/framework/web/exports.cpp)
    if(kind STREQUAL "SIMD")
        target_link_libraries(${target} PRIVATE rad_web_simd tarnwel_core_simd rad_framework_simd)
        target_compile_options(${target} PRIVATE -msimd128)
    else()
        target_link_libraries(${target} PRIVATE rad_web tarnwel_core)
    endif()
    tarnwel_apply_flags(${target})
    target_link_options(${target} PRIVATE ${TARNWEL_WEB_LINK_OPTIONS} ${ARGN})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} SUFFIX ".wasm"
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

tarnwel_add_web_module(tarnwel_web tarnwel SCALAR)
tarnwel_add_web_module(tarnwel_web_simd tarnwel-simd SIMD)

# The page's folder, build/wasm/web/: what scripts/demo copies into out/demo/ and the tests open.
find_program(TARNWEL_NODE node REQUIRED)
set(TARNWEL_WEB_SOURCES index.html style.css engine.js worklet.js page.js render.mjs bundle.mjs)
list(TRANSFORM TARNWEL_WEB_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/web/)
set(TARNWEL_WEB_PAGE ${CMAKE_BINARY_DIR}/web)
add_custom_command(
    OUTPUT ${TARNWEL_WEB_PAGE}/index.html ${TARNWEL_WEB_PAGE}/tarnwel-wasm.js
    COMMAND ${TARNWEL_NODE} ${PROJECT_SOURCE_DIR}/web/bundle.mjs $<TARGET_FILE:tarnwel_web>
            $<TARGET_FILE:tarnwel_web_simd> ${TARNWEL_WEB_PAGE}
    DEPENDS tarnwel_web tarnwel_web_simd ${TARNWEL_WEB_SOURCES}
    COMMENT "Assembling the page in web/"
    VERBATIM)
add_custom_target(tarnwel_web_page ALL DEPENDS ${TARNWEL_WEB_PAGE}/index.html)

if(TARNWEL_BUILD_TESTS)
    enable_testing()
    add_subdirectory(tests/web)
endif()
