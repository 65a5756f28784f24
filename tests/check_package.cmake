# The Debian source package built as a distribution builds it, in a copy of the tree in WORK, and
# its results checked as a user's system and Debian's archive would see them:
# - for the build machine's architecture, `dpkg-buildpackage` (source and binaries, the native
#   suite run by dh_auto_test); for another, `dpkg-buildpackage -a ARCH -B` with no emulator in
#   sight (the Turtle and presets come from build-machine twins of their writers);
# - the packages made, their control fields (architecture, maintainer, Provides, a Depends line
#   with a versioned C library) and the files each one holds;
# - the packaged render tool: no path of the build machine in it, and (natively) it loads only
#   the plug-in of its own prefix;
# - the packaged plug-ins: ELF machine of the architecture, the link contract (the C and maths
#   libraries only, one export), and their samples: the build machine's package renders the
#   golden settings bit for bit (the suite's golden test against it), another architecture's
#   renders every factory program under qemu-user exactly as this build's release plug-in does;
# - lintian --pedantic on the .changes (the .dsc and every .deb with it): no error, no warning;
# - debian/tests/installed (the autopkgtest) against the unpacked packages.
#   cmake -DSOURCE=tree -DWORK=dir -DARCH=armhf -DVERSION=1.0.0 -DLINTIAN=/usr/bin/lintian -DGOLDEN_TEST=.../golden_render_test
#         -DRENDER=.../tarnwel-render -DPLUGIN=.../tarnwel.so -P check_package.cmake
# For another architecture the emulator, readelf and nm come from cmake/toolchain-ARCH.cmake.
cmake_minimum_required(VERSION 3.25)
set(packages tarnwel tarnwel-lv2 tarnwel-render)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE build_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(cross FALSE)
set(READELF readelf)
set(NM nm)
set(CMAKE_CROSSCOMPILING_EMULATOR "")
if(NOT ARCH STREQUAL build_arch)
    set(cross TRUE)
    include(${SOURCE}/cmake/toolchain-${ARCH}.cmake)
    set(READELF ${TARNWEL_READELF})
    set(NM ${TARNWEL_NM})
endif()

# The changelog is the one release history of the tree: a version bump without an entry is
# caught here rather than shipped.
execute_process(COMMAND dpkg-parsechangelog -l ${SOURCE}/debian/changelog -S Version
                OUTPUT_VARIABLE changelog_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT changelog_version STREQUAL VERSION)
    message(FATAL_ERROR "debian/changelog's last entry is version '${changelog_version}', the "
                        "tree's is ${VERSION}: add an entry")
endif()
file(STRINGS ${SOURCE}/debian/control MAINTAINER REGEX "^Maintainer: " LIMIT_COUNT 1)
string(REPLACE "Maintainer: " "" MAINTAINER "${MAINTAINER}")

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(failed)
        message(FATAL_ERROR "${what} failed (${failed}):\n${log}")
    endif()
endfunction()

# The tree as its files are in git (tracked and new, not ignored): no build directory comes along.
set(tree ${WORK}/tarnwel-${VERSION})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${tree})
run("copying the tree"
    git -C ${SOURCE} ls-files -z --cached --others --exclude-standard
    COMMAND tar -C ${SOURCE} --null --ignore-failed-read -T - -cf -
    COMMAND tar -C ${tree} -xf -)

if(cross)
    set(build_options -a ${ARCH} -B)
else()
    set(build_options -F)
endif()
list(JOIN build_options " " shown_options)
string(TIMESTAMP started "%s")
execute_process(COMMAND dpkg-buildpackage ${build_options} -us -uc -jauto WORKING_DIRECTORY ${tree}
                RESULT_VARIABLE failed OUTPUT_FILE ${WORK}/build.log ERROR_FILE ${WORK}/build.log)
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
if(failed)
    file(READ ${WORK}/build.log log)
    string(LENGTH "${log}" length)
    if(length GREATER 20000)
        math(EXPR start "${length} - 20000")
        string(SUBSTRING "${log}" ${start} -1 log)
    endif()
    message(FATAL_ERROR "dpkg-buildpackage ${shown_options} failed (${failed}); the end of "
                        "${WORK}/build.log:\n${log}")
endif()
message(STATUS "dpkg-buildpackage ${shown_options}: ${seconds} s")

# The three packages and their debug symbols, nothing else.
file(GLOB debs RELATIVE ${WORK} ${WORK}/*.deb)
set(expected_debs "")
foreach(package IN LISTS packages)
    list(APPEND expected_debs ${package}_${VERSION}_${ARCH}.deb
                              ${package}-dbgsym_${VERSION}_${ARCH}.deb)
endforeach()
list(SORT debs)
list(SORT expected_debs)
if(NOT debs STREQUAL expected_debs)
    message(FATAL_ERROR "dpkg-buildpackage made '${debs}', expected '${expected_debs}'")
endif()

# What each package holds besides its copyright and changelog, exactly. The plug-in ships its
# factory programs as presets, one .fxp each and the bank Factory.fxb.
set(files_tarnwel /usr/lib/vst/tarnwel.so /usr/share/doc/tarnwel/parameters.md
    /usr/share/tarnwel/presets/Factory.fxb)
foreach(program "Plate" "Room" "Hall" "Cathedral" "Shimmer" "Fifth Shimmer" "Deep Shimmer"
                "Sky Shimmer" "Reverse Swell" "Long Reverse" "Space Echo 1+2" "Space Echo All"
                "Runaway Echo" "Slap Delay" "Ping Pong 1-8" "Dub Chamber" "Everything")
    list(APPEND files_tarnwel "/usr/share/tarnwel/presets/${program}.fxp")
endforeach()
set(files_tarnwel-render /usr/bin/tarnwel-render /usr/share/man/man1/tarnwel-render.1.gz)
set(files_tarnwel-lv2 /usr/lib/lv2/tarnwel.lv2/manifest.ttl /usr/lib/lv2/tarnwel.lv2/tarnwel_lv2.ttl
    /usr/lib/lv2/tarnwel.lv2/presets.ttl /usr/lib/lv2/tarnwel.lv2/tarnwel_lv2.so)
set(provides_tarnwel vst-plugin)
set(provides_tarnwel-lv2 lv2-plugin)
set(provides_tarnwel-render "")

set(unpacked ${WORK}/unpacked)
foreach(package IN LISTS packages)
    set(deb ${WORK}/${package}_${VERSION}_${ARCH}.deb)
    foreach(field Package Architecture Version Maintainer Depends Provides Multi-Arch Section)
        execute_process(COMMAND dpkg-deb -f ${deb} ${field} OUTPUT_VARIABLE ${field}
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-deb cannot read ${deb}")
        endif()
    endforeach()
    set(found "${Package}|${Architecture}|${Version}|${Maintainer}|${Provides}|${Multi-Arch}|${Section}")
    set(expected "${package}|${ARCH}|${VERSION}|${MAINTAINER}|${provides_${package}}|no|sound")
    if(NOT found STREQUAL expected)
        message(FATAL_ERROR "${deb}: Package|Architecture|Version|Maintainer|Provides|Multi-Arch|"
                            "Section are '${found}', expected '${expected}'")
    endif()
    # A bare libc6 would let the package install on a system whose C library is too old to load it.
    if(NOT Depends MATCHES "(^|, )libc6 \\(>= [0-9.]+\\)")
        message(FATAL_ERROR "${deb}: Depends '${Depends}' has no versioned libc6")
    endif()

    execute_process(COMMAND dpkg-deb --fsys-tarfile ${deb} COMMAND tar -t OUTPUT_VARIABLE listing)
    string(REGEX MATCHALL "[^\n]*[^/\n](\n|$)" held "${listing}")
    list(TRANSFORM held STRIP)
    list(TRANSFORM held REPLACE "^\\." "")
    set(wanted ${files_${package}} /usr/share/doc/${package}/copyright
        /usr/share/doc/${package}/changelog.gz)
    list(SORT held)
    list(SORT wanted)
    if(NOT held STREQUAL wanted)
        message(FATAL_ERROR "${deb} holds\n  ${held}\nexpected\n  ${wanted}")
    endif()
    run("unpacking ${deb}" dpkg-deb -x ${deb} ${unpacked})
endforeach()

# The packaged render tool holds no path of the build machine (a plug-in looked for there could
# be planted by anyone who may write it), and, run from its own prefix, it loads the plug-in
# there and from nowhere else: not the package build's own, here in its working directory.
file(STRINGS ${unpacked}/usr/bin/tarnwel-render paths REGEX "${SOURCE}|${tree}")
if(paths)
    message(FATAL_ERROR "/usr/bin/tarnwel-render holds paths of the build machine: ${paths}")
endif()
if(NOT cross)
    file(GLOB package_build LIST_DIRECTORIES true ${tree}/obj-*)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=files
                            ${unpacked}/usr/bin/tarnwel-render --programs
                    WORKING_DIRECTORY ${package_build} RESULT_VARIABLE failed OUTPUT_VARIABLE listed
                    ERROR_VARIABLE debug)
    string(REGEX MATCHALL "file=[^ ]+ \\[0\\];  dynamically loaded" loaded "${debug}")
    string(REGEX REPLACE "file=([^ ]+) [^;]*;  dynamically loaded" "\\1" loaded "${loaded}")
    file(REAL_PATH ${unpacked}/usr/lib/vst/tarnwel.so own)
    set(resolved "")
    foreach(library IN LISTS loaded)
        file(REAL_PATH ${library} library)
        list(APPEND resolved ${library})
    endforeach()
    if(failed OR NOT resolved STREQUAL own)
        message(FATAL_ERROR "the packaged tarnwel-render loaded '${resolved}', not only ${own} "
                            "(exit ${failed})")
    endif()
endif()

# The packaged plug-ins: the package's architecture (ELF e_machine at offset 18, little-endian)
# and the link contract.
set(machines "amd64=3e00" "armhf=2800" "arm64=b700")
foreach(packaged "usr/lib/vst/tarnwel.so|VSTPluginMain"
                 "usr/lib/lv2/tarnwel.lv2/tarnwel_lv2.so|lv2_descriptor")
    string(REPLACE "|" ";" packaged "${packaged}")
    list(GET packaged 0 library)
    list(GET packaged 1 export)
    file(READ ${unpacked}/${library} machine OFFSET 18 LIMIT 2 HEX)
    list(FIND machines "${ARCH}=${machine}" match)
    if(match LESS 0)
        message(FATAL_ERROR "/${library} has ELF machine ${machine}, not one for ${ARCH}")
    endif()
    run("the link contract of /${library}" ${CMAKE_COMMAND} -DPLUGIN=${unpacked}/${library}
        -DREADELF=${READELF} -DNM=${NM} -DEXPORT=${export}
        -P ${CMAKE_CURRENT_LIST_DIR}/check_link_contract.cmake)
endforeach()

# The samples. The build machine's package: the suite's golden renders, against the packaged
# plug-in. Another architecture's: its packaged render tool and plug-in under qemu-user render
# every factory program as this build's release tool and plug-in do, byte for byte.
if(NOT cross)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TARNWEL_TEST_PLUGIN=${unpacked}/usr/lib/vst/tarnwel.so
                            ${GOLDEN_TEST} RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(failed)
        message(FATAL_ERROR "the packaged plug-in does not render the golden settings:\n${log}")
    endif()
else()
    file(MAKE_DIRECTORY ${WORK}/renders)
    # One render per factory program, as many as the package has presets.
    file(GLOB presets ${unpacked}/usr/share/tarnwel/presets/*.fxp)
    list(LENGTH presets count)
    math(EXPR last "${count} - 1")
    foreach(program RANGE ${last})
        set(name program-${program})
        set(options --program ${program} --length 1 --tail 1)
        run("the release build rendering program ${program}" ${RENDER} ${options} --plugin ${PLUGIN}
            -o ${WORK}/renders/${name}-release.wav)
        run("the ${ARCH} package rendering program ${program}" ${CMAKE_CROSSCOMPILING_EMULATOR}
            ${unpacked}/usr/bin/tarnwel-render ${options}
            --plugin ${unpacked}/usr/lib/vst/tarnwel.so -o ${WORK}/renders/${name}-${ARCH}.wav)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/renders/${name}-release.wav
                                ${WORK}/renders/${name}-${ARCH}.wav RESULT_VARIABLE differs)
        if(differs)
            message(FATAL_ERROR "program ${program}: the ${ARCH} package renders other samples than the "
                                "release build (${WORK}/renders)")
        endif()
    endforeach()
endif()

# lintian as Debian runs it on uploads, and pedantic: no error and no warning (overrides, each
# with its reason, live in debian/). Informational and pedantic tags are left in lintian.txt.
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed (scripts/setup installs it)")
endif()
set(changes ${WORK}/tarnwel_${VERSION}_${ARCH}.changes)
execute_process(COMMAND ${LINTIAN} --no-cfg --pedantic --display-info ${changes}
                OUTPUT_FILE ${WORK}/lintian.txt ERROR_VARIABLE errors RESULT_VARIABLE failed)
file(READ ${WORK}/lintian.txt report)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" tags "${report}")
if(tags OR NOT failed MATCHES "^[01]$")
    message(FATAL_ERROR "lintian on ${changes} (exit ${failed}):\n${report}${errors}")
endif()
file(STRINGS ${changes} listed REGEX "\\.(dsc|deb)$")
list(LENGTH listed count)
if(count LESS 6 OR (NOT cross AND NOT listed MATCHES "\\.dsc"))
    message(FATAL_ERROR "${changes} lists only: ${listed}")
endif()

# The autopkgtest against the unpacked packages, where it finds them as on an installed system.
if(NOT cross)
    file(MAKE_DIRECTORY ${WORK}/autopkgtest)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${unpacked}/usr/bin:$ENV{PATH}"
                            LV2_PATH=${unpacked}/usr/lib/lv2 MANPATH=${unpacked}/usr/share/man
                            AUTOPKGTEST_TMP=${WORK}/autopkgtest
                            sh ${tree}/debian/tests/installed
                    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE errors)
    # As autopkgtest judges it: a word on standard error fails the test too.
    if(failed OR NOT errors STREQUAL "")
        message(FATAL_ERROR "debian/tests/installed failed against the packages (exit "
                            "${failed}):\n${log}\nstandard error:\n${errors}")
    endif()
endif()
message(STATUS "packages for ${ARCH} built in ${seconds} s, correct and lintian-clean: ${debs}\n"
               "${report}")
