# The DOS build (cmake/i386-dos.cmake): the runtime of src/dosrt/ and the programs
# linked on it, each an ELF file turned into a .EXE, and their tests under DOSBox.
enable_language(ASM_NASM)

add_library(veldrix_dosrt OBJECT
  src/dosrt/start.asm
  src/dosrt/runtime.cpp
  src/dosrt/memory.cpp
  src/dosrt/stdio.cpp
  src/dosrt/int64.cpp)
target_include_directories(veldrix_dosrt PUBLIC src)
# memcpy and the rest must not be compiled into calls of themselves.
set_source_files_properties(src/dosrt/memory.cpp PROPERTIES COMPILE_OPTIONS -fno-builtin)

set(VELDRIX_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/src/dosrt/dos.ld)
find_program(VELDRIX_PERL perl REQUIRED)

# Builds NAME.EXE in the build folder from the sources after NAME.
function(veldrix_dos_program name)
  set(target ${name}_elf)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE veldrix_dosrt)
  target_link_options(${target} PRIVATE -T ${VELDRIX_DOS_LINKER_SCRIPT}
                      -Map=${CMAKE_BINARY_DIR}/${name}.map)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .elf
                        LINK_DEPENDS ${VELDRIX_DOS_LINKER_SCRIPT})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}.img
    COMMAND ${VELDRIX_PERL} ${CMAKE_SOURCE_DIR}/src/dosrt/mz_exe.pl ${CMAKE_NM}
            ${CMAKE_BINARY_DIR}/${name}.img $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}.EXE
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${name}.img ${CMAKE_BINARY_DIR}/${name}.EXE
    VERBATIM)
endfunction()

if(VELDRIX_TESTS)
  enable_testing()
  veldrix_dos_program(RTCHECK tests/dos/runtime_check.cpp)
  # Each test copies what it runs into a folder of its own, which DOSBox mounts as C:.
  set(dos_test_folder ${CMAKE_BINARY_DIR}/dos-tests)
  add_test(NAME dos.runtime
    COMMAND ${CMAKE_COMMAND} -E env bash -c
      "rm -rf \"$1\" && mkdir -p \"$1\" && cp \"$2\" \"$1/\" && \"$3\" \"$1\" 'RTCHECK.EXE ONE /two'"
      run ${dos_test_folder}/runtime ${CMAKE_BINARY_DIR}/RTCHECK.EXE
      ${CMAKE_SOURCE_DIR}/tests/dos/run_in_dosbox)
  set_tests_properties(dos.runtime PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
                       PASS_REGULAR_EXPRESSION "runtime checks passed")
endif()
