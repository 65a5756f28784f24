# Debian packages through CPack (`cpack` in a build directory, or `cmake --build DIR --target
# package`): "tarnwel" installs the plug-in as /usr/lib/vst/tarnwel.so, where Linux VST 2 hosts
# look; "tarnwel-render" installs the command-line host as /usr/bin/tarnwel-render wherever the
# build has it (the native build). The architecture comes from the toolchain (TARNWEL_DEB_ARCH in
# the ARM toolchain files), else from dpkg on the build machine.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwel)
set(CPACK_PACKAGE_VENDOR "Kestrum")
set(CPACK_PACKAGE_CONTACT "Kestrum")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarnwel: tape echo, digital delay and reverb (VST 2 effect)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_STRIP_FILES TRUE)

if(TARNWEL_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARNWEL_DEB_ARCH})
else()
    find_program(TARNWEL_DPKG dpkg)
    if(TARNWEL_DPKG)
        execute_process(COMMAND ${TARNWEL_DPKG} --print-architecture
                        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    endif()
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME tarnwel)
# The plug-in links the C library and its maths library only.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libc6")
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
    "Stereo VST 2 effect plug-in: tape echo, digital delay and algorithmic reverb with shimmer and reverse types, 17 factory programs.")
if(TARGET tarnwel-render)
    list(APPEND CPACK_COMPONENTS_ALL render)
    set(CPACK_DEBIAN_RENDER_PACKAGE_NAME tarnwel-render)
    set(CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libsndfile1")
    set(CPACK_DEBIAN_RENDER_PACKAGE_RECOMMENDS "tarnwel")
    set(CPACK_COMPONENT_RENDER_DESCRIPTION
        "Command-line host that renders audio files through a VST 2 effect plug-in (Tarnwel by default).")
endif()

include(CPack)
