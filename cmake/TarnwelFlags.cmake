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
endif()

function(tarnwel_apply_flags target)
    target_compile_options(${target} PRIVATE ${TARNWEL_WARNINGS} -ffp-contract=off ${TARNWEL_ARCH_FLAGS})
    if(TARNWEL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(TARNWEL_SANITIZE)
    add_compile_options(-fsanitize=${TARNWEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TARNWEL_SANITIZE})
endif()
