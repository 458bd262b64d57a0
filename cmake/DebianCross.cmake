# Shared part of the toolchain files for Debian's cross toolchains
# (crossbuild-essential-<arch>, installed by scripts/setup.sh --cross <arch>).
# The including file sets HLSGATE_CROSS_TRIPLET, HLSGATE_CROSS_PROCESSOR and
# HLSGATE_CROSS_QEMU before including it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${HLSGATE_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${HLSGATE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HLSGATE_CROSS_TRIPLET}-g++)
# The target's libraries live in the multiarch folders /usr/lib/<triplet>.
set(CMAKE_LIBRARY_ARCHITECTURE ${HLSGATE_CROSS_TRIPLET})

# pkg-config reads only the target's .pc files: PKG_CONFIG_PATH would merely
# add to the build machine's, whose libcurl and OpenSSL would then be linked.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${HLSGATE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# The build machine's multiarch folders stay out of every search, so that
# find_library and find_package cannot fall back to its libraries.
execute_process(COMMAND gcc -print-multiarch OUTPUT_VARIABLE _hlsgate_build_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_hlsgate_build_multiarch AND NOT _hlsgate_build_multiarch STREQUAL HLSGATE_CROSS_TRIPLET)
  foreach(_dir /usr/lib /lib /usr/local/lib)
    list(APPEND CMAKE_IGNORE_PATH ${_dir}/${_hlsgate_build_multiarch}
         ${_dir}/${_hlsgate_build_multiarch}/cmake)
  endforeach()
  list(REMOVE_DUPLICATES CMAKE_IGNORE_PATH)
endif()

# Programs (pkg-config, bash) are the build machine's; libraries, headers and
# packages only the target's (the system root is the multiarch one, "/").
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The target's programs run under qemu-user: ctest starts the test programs
# through it, and the tests start hlsgate through it (tests/support). No -L:
# the target's loader and libraries come from its multiarch packages, whereas
# -L /usr/<triplet> would mix the cross toolchain's loader with them.
find_program(HLSGATE_CROSS_EMULATOR NAMES ${HLSGATE_CROSS_QEMU}-static ${HLSGATE_CROSS_QEMU})
if(HLSGATE_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HLSGATE_CROSS_EMULATOR})
endif()
