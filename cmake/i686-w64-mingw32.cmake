# Cross-builds the Windows programs (32-bit) with Debian's mingw-w64:
#   cmake -S . -B build-win32 --toolchain cmake/i686-w64-mingw32.cmake
# The win32 thread model needs nothing newer than the Windows API itself, so the
# programs also run on old 32-bit Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELDRIX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELDRIX_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VELDRIX_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${VELDRIX_MINGW_TRIPLE}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
