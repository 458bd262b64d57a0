# Toolchain file for 32-bit ARM with hardware floating point (Debian armhf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(HLSGATE_CROSS_TRIPLET arm-linux-gnueabihf)
set(HLSGATE_CROSS_PROCESSOR arm)
set(HLSGATE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
