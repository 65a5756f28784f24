# Compiler settings shared by every target of ours (not by GoogleTest).
#
# -ffp-contract=off: no build may fuse a multiply and an add on its own, so every build computes
# what the source says; the fused operations the design asks for are written with std::fma.
set(TARNWEL_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wdouble-promotion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference -Wformat=2)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    # armhf: hard-float calling with VFPv3-D16, Debian's baseline for the architecture.
    set(TARNWEL_ARCH_FLAGS -mfloat-abi=hard -mfpu=vfpv3-d16)
    # The NEON copy of the units' block paths (dsp/lanes_neon.cpp), chosen at run time.
    set(TARNWEL_NEON_FLAGS -mfpu=neon)
    # GCC notes that passing some standard containers' iterators changed in GCC 7.1; every part
    # of the build comes from one compiler, so the note only buries real warnings.
    list(APPEND TARNWEL_WARNINGS -Wno-psabi)
endif()

# Hardening, as Debian builds its packages: checked buffer functions, a read-only relocation table
# bound at load time, and a stack canary where it keeps the link contract. The canary is
# thread-local on x86_64; on ARM the compiler reads it from a symbol of the dynamic loader, which
# would add the loader to what a plug-in needs, so ARM builds go without, even where the
# packaging flags (dpkg-buildflags) ask for it. None of it changes a sample. Sanitizer builds
# have their own checks and skip it.
set(TARNWEL_HARDENING_COMPILE "")
set(TARNWEL_HARDENING_LINK "")
if(NOT TARNWEL_SANITIZE)
    set(TARNWEL_HARDENING_COMPILE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
        list(APPEND TARNWEL_HARDENING_COMPILE -fstack-protector-strong)
    else()
        list(APPEND TARNWEL_HARDENING_COMPILE -fno-stack-protector)
    endif()
    if(NOT EMSCRIPTEN) # a WebAssembly module has no relocation table to protect
        set(TARNWEL_HARDENING_LINK -Wl,-z,relro,-z,now)
    endif()
endif()

function(tarnwel_apply_flags target)
    target_compile_options(${target} PRIVATE ${TARNWEL_WARNINGS} -ffp-contract=off ${TARNWEL_ARCH_FLAGS}
                                             ${TARNWEL_HARDENING_COMPILE})
    target_link_options(${target} PRIVATE ${TARNWEL_HARDENING_LINK})
    if(TARNWEL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(TARNWEL_SANITIZE)
    add_compile_options(-fsanitize=${TARNWEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TARNWEL_SANITIZE})
endif()
