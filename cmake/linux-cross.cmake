# Cross-building for another Linux machine with Debian's cross GCC for the
# GNU triplet KROMT_CROSS (package g++-<triplet>); the program, its tests and
# build-time steps run under qemu's user-mode emulator (package qemu-user).
# Included by the toolchain file of each such machine, which sets
# KROMT_CROSS, CMAKE_SYSTEM_PROCESSOR, KROMT_DEB_ARCHITECTURE (Debian's name
# of the machine, for the package) and KROMT_CROSS_LOADER (the dynamic
# loader's name in the cross sysroot /usr/<triplet>/lib).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KROMT_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${KROMT_CROSS}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KROMT_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu runs the sysroot's loader, which loads the program and the target's
# C and C++ libraries from the sysroot. qemu's own -L would do that too, but
# it also shows the sysroot in place of / to every absolute name the program
# opens ("/" itself included), so a walk from the root, as a link to an
# absolute name makes one, would find nothing of the real file system.
set(KROMT_CROSS_SYSROOT_LIB /usr/${KROMT_CROSS}/lib)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR}
    ${KROMT_CROSS_SYSROOT_LIB}/${KROMT_CROSS_LOADER} --library-path ${KROMT_CROSS_SYSROOT_LIB})
