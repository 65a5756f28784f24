# The LV2 bundle tarnwel.lv2/ in the build directory: the LV2 library (tarnwel_lv2.so, one
# export, lv2_descriptor; named apart from the VST 2 library, whose one export is another) and
# its Turtle, which a generator writes at build time from the product's own
# parameter and program tables. A cross build runs the generator built for the build machine
# (cmake/HostTools.cmake): the tables are the same on every target, and so is the Turtle.

# Debian's lv2-dev: plain C headers in /usr/include, which a cross compiler does not search; the
# build sees them (and nothing else from there) through a folder of their own.
find_path(TARNWEL_LV2_INCLUDE lv2/core/lv2.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TARNWEL_LV2_HEADERS ${CMAKE_BINARY_DIR}/lv2-headers)
file(MAKE_DIRECTORY ${TARNWEL_LV2_HEADERS})
file(CREATE_LINK ${TARNWEL_LV2_INCLUDE}/lv2 ${TARNWEL_LV2_HEADERS}/lv2 SYMBOLIC)

add_library(rad_lv2 STATIC framework/lv2/binding.cpp)
target_include_directories(rad_lv2 SYSTEM PUBLIC ${TARNWEL_LV2_HEADERS})
target_link_libraries(rad_lv2 PUBLIC rad_framework)
tarnwel_apply_flags(rad_lv2)

set(TARNWEL_LV2_BUNDLE ${CMAKE_BINARY_DIR}/tarnwel.lv2)
tarnwel_add_plugin(tarnwel_lv2 product/lv2_entry.cpp
                   VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/tarnwel-lv2.map)
target_link_libraries(tarnwel_lv2 PRIVATE rad_lv2 tarnwel_core)
set_target_properties(tarnwel_lv2 PROPERTIES OUTPUT_NAME tarnwel_lv2
                      LIBRARY_OUTPUT_DIRECTORY ${TARNWEL_LV2_BUNDLE})

add_executable(tarnwel_lv2_turtle framework/lv2/turtle.cpp framework/lv2/turtle_main.cpp
               product/lv2_entry.cpp)
target_link_libraries(tarnwel_lv2_turtle PRIVATE rad_lv2 tarnwel_core)
tarnwel_apply_flags(tarnwel_lv2_turtle)

# LV2 hosts read an odd minor or micro version as a test release and a minor version of 0 as
# one under development: release X.Y.Z is written as minor 100 X + 2 Y, micro 2 Z (1.0.0 is
# 100.0, 1.2.3 is 104.6), which keeps releases in order while Y stays below 50.
math(EXPR TARNWEL_LV2_MINOR "100 * ${PROJECT_VERSION_MAJOR} + 2 * ${PROJECT_VERSION_MINOR}")
math(EXPR TARNWEL_LV2_MICRO "2 * ${PROJECT_VERSION_PATCH}")
if(PROJECT_VERSION_MINOR GREATER_EQUAL 50)
    message(FATAL_ERROR "the LV2 version rule holds minor versions below 50")
endif()

set(TARNWEL_LV2_TURTLE ${TARNWEL_LV2_BUNDLE}/manifest.ttl ${TARNWEL_LV2_BUNDLE}/tarnwel_lv2.ttl
    ${TARNWEL_LV2_BUNDLE}/presets.ttl)
add_custom_command(
    OUTPUT ${TARNWEL_LV2_TURTLE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNWEL_LV2_BUNDLE}
    COMMAND ${TARNWEL_TURTLE_WRITER} ${TARNWEL_LV2_BUNDLE}
            $<TARGET_FILE_NAME:tarnwel_lv2> ${TARNWEL_LV2_MINOR} ${TARNWEL_LV2_MICRO}
    DEPENDS ${TARNWEL_TURTLE_WRITER_DEPENDS}
    COMMENT "Writing the Turtle of tarnwel.lv2"
    VERBATIM)
add_custom_target(tarnwel_lv2_bundle ALL DEPENDS ${TARNWEL_LV2_TURTLE} tarnwel_lv2)

install(TARGETS tarnwel_lv2 LIBRARY DESTINATION lib/lv2/tarnwel.lv2 COMPONENT lv2)
install(FILES ${TARNWEL_LV2_TURTLE} DESTINATION lib/lv2/tarnwel.lv2 COMPONENT lv2)
