# Cross-building the Windows console program with Debian's mingw-w64 GCC
# (package g++-mingw-w64-x86-64-posix: the threads model the C++ library's
# <thread> and <mutex> need). Tests and build-time steps run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with nothing beside it: the C++ runtime, libgcc and winpthread
# linked in. Without -static the program needs libwinpthread-1.dll and,
# where that is missing, ends before main without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC does not align the stack to 32 bytes on 64-bit Windows (its bug
# 54412): a vector kernel's spilled AVX register would be stored with an
# aligned move to a misaligned place and crash. The assembler makes every
# such move an unaligned one, which costs nothing on aligned data.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# ctest and build-time steps run each .exe through wine, set up as the tests
# need it (cmake/wine-run).

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
