# Toolchain file for 64-bit ARM (Debian arm64):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(HLSGATE_CROSS_TRIPLET aarch64-linux-gnu)
set(HLSGATE_CROSS_PROCESSOR aarch64)
set(HLSGATE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
