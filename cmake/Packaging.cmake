# Debian packages through CPack (`cpack` in a build directory, or `cmake --build DIR --target
# package`), one per component: "tarnwel" installs the plug-in as /usr/lib/vst/tarnwel.so, where
# Linux VST 2 hosts look; "tarnwel-lv2" installs the LV2 bundle as /usr/lib/lv2/tarnwel.lv2/,
# where LV2 hosts look; "tarnwel-render" installs the command-line host as
# /usr/bin/tarnwel-render wherever the build has it. The architecture comes from the toolchain
# (TARNWEL_DEB_ARCH in the ARM toolchain files), else from dpkg on the build machine.
#
# Every package carries the DEP-5 copyright and the changelog from cmake/debian/ in its own
# /usr/share/doc folder, and its Depends line is computed from its binaries by dpkg-shlibdeps
# (for a cross build it finds the target's C library through Debian's multiarch libc6:ARCH).
# tests/check_package.cmake builds them and runs lintian on them.
set(TARNWEL_MAINTAINER "Kestrum <tarnwel@kestrum.audio>")
set(TARNWEL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwel)
set(CPACK_PACKAGE_VENDOR "Kestrum")
set(CPACK_PACKAGE_CONTACT "${TARNWEL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tarnwel)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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

# The changelog is the one release history of the tree; a version bump without an entry is caught
# here rather than shipped.
file(STRINGS ${TARNWEL_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tarnwel \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog starts with '${changelog_head}': "
                        "add an entry for version ${PROJECT_VERSION}")
endif()
set(TARNWEL_DEBIAN_BUILD_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(${TARNWEL_DEBIAN_DIR}/copyright.in ${TARNWEL_DEBIAN_BUILD_DIR}/copyright @ONLY)
# Debian wants the changelog compressed with gzip -9 and no timestamp (-n), so that the package
# is the same from one build to the next.
add_custom_command(
    OUTPUT ${TARNWEL_DEBIAN_BUILD_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${TARNWEL_DEBIAN_DIR}/changelog ${TARNWEL_DEBIAN_BUILD_DIR}/changelog
    COMMAND gzip -9nf ${TARNWEL_DEBIAN_BUILD_DIR}/changelog
    DEPENDS ${TARNWEL_DEBIAN_DIR}/changelog
    COMMENT "Compressing the Debian changelog")
add_custom_target(tarnwel_debian_changelog ALL DEPENDS ${TARNWEL_DEBIAN_BUILD_DIR}/changelog.gz)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL "")
set(TARNWEL_DEBIAN_PACKAGES "")

# tarnwel_debian_package(COMPONENT NAME DESCRIPTION [RECOMMENDS])
# One Debian package for an install component. DESCRIPTION is the synopsis (a lower-case phrase
# that does not start with the package name) on its first line, then the extended description;
# every line stays under 80 columns, an empty line separates paragraphs.
function(tarnwel_debian_package component name description)
    string(TOUPPER ${component} upper)
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
    set(TARNWEL_DEBIAN_PACKAGES ${TARNWEL_DEBIAN_PACKAGES} ${name} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${description}" PARENT_SCOPE)
    if(ARGC GREATER 3)
        set(CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${ARGV3}" PARENT_SCOPE)
    endif()
    install(FILES ${TARNWEL_DEBIAN_BUILD_DIR}/copyright ${TARNWEL_DEBIAN_BUILD_DIR}/changelog.gz
            DESTINATION share/doc/${name} COMPONENT ${component})
endfunction()

# What the effect is, the same in the VST 2 and the LV2 plug-in's package.
set(TARNWEL_DEBIAN_EFFECT
"Tarnwel is a stereo audio effect for musicians. A tape echo with up to three
playback heads, wow and flutter and a saturating feedback loop, a digital
delay of up to 4 seconds (free or synced to the host tempo, with ping-pong)
and an algorithmic reverb in six types (Plate, Room, Hall, Cathedral, a
Shimmer type that climbs in pitch and a Reverse type) run in series or in
parallel, followed by an output gain and a soft clipper.")

tarnwel_debian_package(plugin tarnwel
"stereo tape echo, digital delay and reverb effect (VST 2 plug-in)
${TARNWEL_DEBIAN_EFFECT}

This package holds the VST 2 plug-in, installed where Linux hosts look for
it, with ${TARNWEL_PARAMETER_COUNT} parameters and ${TARNWEL_PROGRAM_COUNT} factory programs shown in the host's generic
parameter view. It needs only the C library.")
# CPack gives a package with a shared object in /usr/lib/* maintainer scripts that run ldconfig;
# a plug-in is no library on the loader's path, so there is nothing to refresh. Naming the two
# scripts as control files of our own tells CPack not to make them; they are never written, so
# cpack notes each as a missing file and the package has no maintainer scripts at all.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/no-scripts/postinst
                                              ${CMAKE_BINARY_DIR}/debian/no-scripts/postrm)
# The parameter guide beside the plug-in; the tree's copy is the generated one (tests keep them equal).
install(FILES ${PROJECT_SOURCE_DIR}/docs/parameters.md DESTINATION share/doc/tarnwel COMPONENT plugin)

tarnwel_debian_package(lv2 tarnwel-lv2
"stereo tape echo, digital delay and reverb effect (LV2 plug-in)
${TARNWEL_DEBIAN_EFFECT}

This package holds the LV2 plug-in, installed where LV2 hosts look for it,
with ${TARNWEL_PARAMETER_COUNT} controls, ${TARNWEL_PROGRAM_COUNT} presets and the host's tempo for the synced delay. It
sounds as the VST 2 plug-in does, and the two share saved states. It needs
only the C library.")
# The LV2 library is no library on the loader's path either: no ldconfig scripts.
set(CPACK_DEBIAN_LV2_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/no-scripts/postinst
                                           ${CMAKE_BINARY_DIR}/debian/no-scripts/postrm)

if(TARGET tarnwel-render)
    tarnwel_debian_package(render tarnwel-render
"render audio files through a VST 2 effect from the command line
tarnwel-render loads a VST 2 effect plug-in as a host does and renders audio
files through it, without a digital audio workstation: parameters and
programs are set by name, states and presets are saved and loaded, and the
effect's tail is rendered until it has died away.

It renders through Tarnwel by default and through any other stereo VST 2
effect on request; with no input it renders a built-in demo signal."
        tarnwel)
endif()

include(CPack)
