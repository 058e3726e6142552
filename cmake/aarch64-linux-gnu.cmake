# 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit system, Debian's
# arm64): g++-aarch64-linux-gnu, tests under qemu-aarch64.
set(KROMT_CROSS aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KROMT_DEB_ARCHITECTURE arm64)
set(KROMT_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
