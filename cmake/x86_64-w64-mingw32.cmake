# Cross-builds the Windows programs (64-bit) with Debian's mingw-w64:
#   cmake -S . -B build-win64 --toolchain cmake/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELDRIX_MINGW_TRIPLE x86_64-w64-mingw32)
# The POSIX thread model, for std::thread in the tests; linked statically, it needs no DLL.
set(CMAKE_C_COMPILER ${VELDRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELDRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELDRIX_MINGW_TRIPLE}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
