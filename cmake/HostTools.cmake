# The programs the build runs to write its data files: the Turtle writer (tarnwel_lv2_turtle),
# which writes the LV2 bundle's Turtle from the product's tables, and plugin_dump with the VST 2
# plug-in, which writes the factory presets. The files hold the product's tables and program
# values, which every target computes alike, so the build machine may write them for any target.
#
# A native build runs its own targets. A cross build cannot count on running target code (a
# distribution's build daemons have no emulator and no binfmt), so it builds the same tree once
# more for the build machine in host-tools/ and runs those. Its cross compiler, flags and
# toolchain stay out of that sub-build: it sees the build machine's compiler only. Where the
# cross build has an emulator, a test runs the target's own writers and compares
# (tests/check_host_tools.cmake).
#
# Sets TARNWEL_TURTLE_WRITER, TARNWEL_PRESET_WRITER and TARNWEL_PRESET_PLUGIN (commands or
# generator expressions for add_custom_command) and TARNWEL_TURTLE_WRITER_DEPENDS and
# TARNWEL_PRESET_WRITER_DEPENDS (what the commands that run them depend on).
if(NOT CMAKE_CROSSCOMPILING)
    set(TARNWEL_TURTLE_WRITER $<TARGET_FILE:tarnwel_lv2_turtle>)
    set(TARNWEL_PRESET_WRITER $<TARGET_FILE:plugin_dump>)
    set(TARNWEL_PRESET_PLUGIN $<TARGET_FILE:tarnwel>)
    set(TARNWEL_TURTLE_WRITER_DEPENDS tarnwel_lv2_turtle)
    set(TARNWEL_PRESET_WRITER_DEPENDS plugin_dump tarnwel)
    return()
endif()

include(ExternalProject)
set(TARNWEL_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(TARNWEL_TURTLE_WRITER ${TARNWEL_HOST_TOOLS_DIR}/tarnwel_lv2_turtle)
set(TARNWEL_PRESET_WRITER ${TARNWEL_HOST_TOOLS_DIR}/tools/plugin_dump)
set(TARNWEL_PRESET_PLUGIN ${TARNWEL_HOST_TOOLS_DIR}/tarnwel.so)
# The environment of a packaging build names the target's compilers and flags (CC, CXXFLAGS...
# from dpkg-buildflags); the build machine's compiler must not see them.
set(host_environment "")
foreach(variable CC CXX CPP CFLAGS CXXFLAGS CPPFLAGS LDFLAGS PKG_CONFIG_PATH PKG_CONFIG_LIBDIR)
    list(APPEND host_environment --unset=${variable})
endforeach()
ExternalProject_Add(tarnwel_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${TARNWEL_HOST_TOOLS_DIR}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env ${host_environment}
                      ${CMAKE_COMMAND} -G ${CMAKE_GENERATOR} -S <SOURCE_DIR> -B <BINARY_DIR>
                      -DCMAKE_BUILD_TYPE=Release -DTARNWEL_BUILD_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} -E env ${host_environment}
                  ${CMAKE_COMMAND} --build <BINARY_DIR> --target tarnwel_lv2_turtle plugin_dump tarnwel
    INSTALL_COMMAND ""
    # The sub-build's own dependency checks decide what to rebuild after a source change.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${TARNWEL_TURTLE_WRITER} ${TARNWEL_PRESET_WRITER} ${TARNWEL_PRESET_PLUGIN})
set(TARNWEL_TURTLE_WRITER_DEPENDS tarnwel_host_tools ${TARNWEL_TURTLE_WRITER})
set(TARNWEL_PRESET_WRITER_DEPENDS tarnwel_host_tools ${TARNWEL_PRESET_WRITER} ${TARNWEL_PRESET_PLUGIN})
