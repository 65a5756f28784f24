# Builds the Debian packages of this build with cpack into WORK and checks them on the build
# machine as a user's system would see them: the packages made, their control fields (the
# architecture, the maintainer, a Depends line that dpkg-shlibdeps computed with a versioned C
# library), the files each one must hold, that the packaged plug-ins (VST 2 and LV2) are binaries
# for the package's architecture, and lintian with no error and no warning. Then installs the
# build into a prefix with cmake --install.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DBUILD=dir -DWORK=dir -DARCH=armhf
#         -DVERSION=1.0.0 -DMAINTAINER="Name <address>" -DPACKAGES="tarnwel;tarnwel-render"
#         -DLINTIAN=/usr/bin/lintian -DSOURCE=dir -P check_package.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK} RESULT_VARIABLE failed
                OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()

# What each package must hold besides its copyright and changelog (more may come with it). The
# plug-in ships its factory programs as presets, one .fxp each and the bank Factory.fxb.
set(required_tarnwel /usr/lib/vst/tarnwel.so /usr/share/doc/tarnwel/parameters.md
    /usr/share/tarnwel/presets/Factory.fxb)
foreach(program "Plate" "Room" "Hall" "Cathedral" "Shimmer" "Fifth Shimmer" "Deep Shimmer"
                "Sky Shimmer" "Reverse Swell" "Long Reverse" "Space Echo 1+2" "Space Echo All"
                "Runaway Echo" "Slap Delay" "Ping Pong 1-8" "Dub Chamber" "Everything")
    list(APPEND required_tarnwel "/usr/share/tarnwel/presets/${program}.fxp")
endforeach()
set(required_tarnwel-render /usr/bin/tarnwel-render /usr/share/man/man1/tarnwel-render.1.gz)
set(required_tarnwel-lv2 /usr/lib/lv2/tarnwel.lv2/manifest.ttl /usr/lib/lv2/tarnwel.lv2/tarnwel_lv2.ttl
    /usr/lib/lv2/tarnwel.lv2/presets.ttl /usr/lib/lv2/tarnwel.lv2/tarnwel_lv2.so)

file(GLOB debs RELATIVE ${WORK} ${WORK}/*.deb)
set(expected_debs "")
foreach(package IN LISTS PACKAGES)
    list(APPEND expected_debs ${package}_${VERSION}_${ARCH}.deb)
endforeach()
list(SORT debs)
list(SORT expected_debs)
if(NOT debs STREQUAL expected_debs)
    message(FATAL_ERROR "cpack made '${debs}', expected '${expected_debs}'")
endif()

foreach(package IN LISTS PACKAGES)
    set(deb ${WORK}/${package}_${VERSION}_${ARCH}.deb)
    foreach(field Package Architecture Version Maintainer Depends)
        execute_process(COMMAND dpkg-deb -f ${deb} ${field} OUTPUT_VARIABLE ${field}
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-deb cannot read ${deb}")
        endif()
    endforeach()
    if(NOT "${Package}|${Architecture}|${Version}|${Maintainer}" STREQUAL
       "${package}|${ARCH}|${VERSION}|${MAINTAINER}")
        message(FATAL_ERROR "${deb}: Package '${Package}', Architecture '${Architecture}', "
                            "Version '${Version}', Maintainer '${Maintainer}'; expected "
                            "${package}, ${ARCH}, ${VERSION}, ${MAINTAINER}")
    endif()
    # A bare libc6 would let the package install on a system whose C library is too old to load it.
    if(NOT Depends MATCHES "(^|, )libc6 \\(>= [0-9.]+\\)")
        message(FATAL_ERROR "${deb}: Depends '${Depends}' has no versioned libc6")
    endif()

    execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing)
    foreach(path IN LISTS required_${package} ITEMS /usr/share/doc/${package}/copyright
                 /usr/share/doc/${package}/changelog.gz)
        string(FIND "${listing}" " .${path}\n" at)
        if(at LESS 0)
            message(FATAL_ERROR "${deb} does not hold ${path}:\n${listing}")
        endif()
    endforeach()
endforeach()

# ELF e_machine (offset 18, little-endian) of the packaged plug-ins against the label.
set(machines "amd64=3e00" "armhf=2800" "arm64=b700")
foreach(packaged "tarnwel|usr/lib/vst/tarnwel.so" "tarnwel-lv2|usr/lib/lv2/tarnwel.lv2/tarnwel_lv2.so")
    string(REPLACE "|" ";" packaged "${packaged}")
    list(GET packaged 0 package)
    list(GET packaged 1 library)
    set(deb ${WORK}/${package}_${VERSION}_${ARCH}.deb)
    file(REMOVE_RECURSE ${WORK}/unpacked)
    execute_process(COMMAND dpkg-deb -x ${deb} ${WORK}/unpacked RESULT_VARIABLE failed)
    file(READ ${WORK}/unpacked/${library} machine OFFSET 18 LIMIT 2 HEX)
    list(FIND machines "${ARCH}=${machine}" match)
    if(match LESS 0)
        message(FATAL_ERROR "/${library} in ${deb} has ELF machine ${machine}, not one for ${ARCH}")
    endif()
endforeach()

# lintian as Debian runs it on uploads: no error and no warning. Its informational tags are left
# to a person to read.
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed (scripts/setup installs it)")
endif()
list(TRANSFORM debs PREPEND ${WORK}/)
execute_process(COMMAND ${LINTIAN} --no-cfg ${debs} OUTPUT_VARIABLE report ERROR_VARIABLE errors
                RESULT_VARIABLE failed)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" tags "${report}")
if(tags OR NOT failed MATCHES "^[01]$")
    message(FATAL_ERROR "lintian on ${debs} (exit ${failed}):\n${report}${errors}")
endif()

# The same install rules serve `cmake --install` to a prefix.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed OR NOT EXISTS ${WORK}/prefix/lib/vst/tarnwel.so
   OR NOT EXISTS "${WORK}/prefix/share/tarnwel/presets/Long Reverse.fxp")
    message(FATAL_ERROR "cmake --install to a prefix did not install lib/vst/tarnwel.so and the "
                        "presets in share/tarnwel/presets:\n${log}")
endif()
if(NOT EXISTS ${WORK}/prefix/lib/lv2/tarnwel.lv2/tarnwel_lv2.so
   OR NOT EXISTS ${WORK}/prefix/lib/lv2/tarnwel.lv2/manifest.ttl)
    message(FATAL_ERROR "cmake --install to a prefix did not install the bundle lib/lv2/tarnwel.lv2")
endif()
# The packaged render tool holds no path of the build machine (a plug-in looked for there could
# be planted by anyone who may write it), and installed it loads the plug-in from its own prefix
# and from nowhere else.
if(";${PACKAGES};" MATCHES ";tarnwel-render;")
    file(REMOVE_RECURSE ${WORK}/unpacked)
    execute_process(COMMAND dpkg-deb -x ${WORK}/tarnwel-render_${VERSION}_${ARCH}.deb ${WORK}/unpacked)
    file(STRINGS ${WORK}/unpacked/usr/bin/tarnwel-render paths REGEX "${SOURCE}|${BUILD}")
    if(paths)
        message(FATAL_ERROR "/usr/bin/tarnwel-render holds paths of the build machine: ${paths}")
    endif()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(host_arch STREQUAL ARCH)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=files
                                ${WORK}/prefix/bin/tarnwel-render --programs
                        WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE failed OUTPUT_VARIABLE listed
                        ERROR_VARIABLE debug)
        string(REGEX MATCHALL "file=[^ ]+ \\[0\\];  dynamically loaded" loaded "${debug}")
        string(REGEX REPLACE "file=([^ ]+) [^;]*;  dynamically loaded" "\\1" loaded "${loaded}")
        file(REAL_PATH ${WORK}/prefix/lib/vst/tarnwel.so own)
        set(resolved "")
        foreach(library IN LISTS loaded)
            file(REAL_PATH ${library} library)
            list(APPEND resolved ${library})
        endforeach()
        if(failed OR NOT resolved STREQUAL own)
            message(FATAL_ERROR "the installed tarnwel-render loaded '${resolved}', not only ${own} "
                                "(exit ${failed})")
        endif()
    endif()
endif()
message(STATUS "packages for ${ARCH} are correct and lintian-clean: ${debs}")
