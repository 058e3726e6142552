# IBM Z Linux, the big-endian machine Debian builds for (s390x):
# g++-s390x-linux-gnu, tests under qemu-s390x.
set(KROMT_CROSS s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KROMT_DEB_ARCHITECTURE s390x)
set(KROMT_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
