# What both mingw-w64 toolchains share: look for libraries and headers only in the
# target's own tree, and programs on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELDRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A prefix with the tests' own dependencies for this target (.ci/windows-test-deps)
# is a second tree to look in.
if(VELDRIX_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELDRIX_MINGW_PREFIX})
endif()
