# Read by cpack once for each package it makes, before it makes it
# (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # The .deb alone installs the files of /etc and /var that no prefix holds.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_VELDRIX_DEB_PROJECTS}")
  # CPack takes the .deb's Depends from dpkg-shlibdeps, which reads the libraries the
  # programs link with file's help. Without dpkg-shlibdeps it makes the package all the
  # same, with no Depends at all, so that it installs where the C and C++ runtime
  # libraries are missing; without file it stops with a note of its own.
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)  # a program is one that may be run
  find_program(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  find_program(FILE_EXECUTABLE file)
  cmake_policy(POP)
  if(NOT SHLIBDEPS_EXECUTABLE OR NOT FILE_EXECUTABLE)
    message(FATAL_ERROR "the .deb needs dpkg-shlibdeps and file to name the libraries it "
                        "depends on: sudo apt-get install dpkg-dev file")
  endif()
endif()
