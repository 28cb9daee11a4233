# The DOS build (cmake/i386-dos.cmake): the runtime of src/dosrt/ and the programs
# linked on it, each an ELF file turned into a .EXE, and their tests under DOSBox.
enable_language(ASM_NASM)

# Every build type is built as small as it goes (-Oz, from the toolchain file), without
# assertions or debugging information, which the clang defaults for the build types would
# add after it.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config} "-DNDEBUG")
endforeach()

add_library(veldrix_dosrt OBJECT
  src/dosrt/start.asm
  src/dosrt/runtime.cpp
  src/dosrt/memory.cpp
  src/dosrt/stdio.cpp
  src/dosrt/int64.cpp)
target_include_directories(veldrix_dosrt PUBLIC src)
# memcpy and the rest must not be compiled into calls of themselves.
set_source_files_properties(src/dosrt/memory.cpp PROPERTIES COMPILE_OPTIONS -fno-builtin)
# Optimised at the link, the run's steps would all be inlined into one function of
# more than 32 KB, past the reach of a real-mode jump: the driver is optimised alone.
set_source_files_properties(src/run/driver.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)

set(VELDRIX_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/src/dosrt/dos.ld)
find_program(VELDRIX_PERL perl REQUIRED)

# Builds NAME.EXE in the build folder from the sources after NAME (and EXCLUDE_FROM_ALL,
# when given first, only when asked for).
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

# VELDRIX.EXE: the same core as on Linux and Windows, on the DOS platform layer. DOS
# resolves its own paths, so the resolver's mapping onto host folders stays out, and
# so does --watch (run/watch-dos.cpp says so). Its code does not fit the segment yet
# (about 88 KB): it is built only when asked for (--target VELDRIX_elf), and fails
# there until it fits the budget that dos.ld sets.
veldrix_dos_program(VELDRIX EXCLUDE_FROM_ALL
  src/common/counted_string.cpp
  src/common/formatted.cpp
  src/dosfs/dos_path-dos.cpp
  src/dosfs/host_path.cpp
  src/dosfs/fault.cpp
  src/dosfs/files.cpp
  src/dosfs/files-dos.cpp
  src/dosfs/folder.cpp
  src/dosfs/folder-dos.cpp
  src/dosfs/int21_calls-dos.cpp
  src/dosfs/lock.cpp
  src/dosfs/lock-dos.cpp
  src/dosfs/memory.cpp
  src/dosfs/memory-dos.cpp
  src/dosfs/privileges-dos.cpp
  src/dosfs/signals-dos.cpp
  src/dosfs/standard_streams-dos.cpp
  src/dosfs/text_reader.cpp
  src/dosfs/threads-dos.cpp
  src/dosfs/clock-dos.cpp
  src/intake/closing_blocks.cpp
  src/intake/message_reader.cpp
  src/msgbase/records.cpp
  src/msgbase/intent.cpp
  src/msgbase/location.cpp
  src/msgbase/plan.cpp
  src/msgbase/transaction.cpp
  src/config/settings.cpp
  src/config/host_lookup.cpp
  src/run/driver.cpp
  src/run/posting.cpp
  src/run/watch-dos.cpp
  src/run/flag.cpp
  src/run/queue_part.cpp
  src/run/run_report.cpp
  src/run/preflight.cpp
  src/run/main.cpp
  src/run/usage-dos.cpp
  src/dosrt/dos_errors.cpp)
target_compile_definitions(VELDRIX_elf PRIVATE ${VELDRIX_VERSION_DEFINITIONS})

if(VELDRIX_TESTS)
  # The platform layer alone, under DOSBox, checked from both sides.
  veldrix_dos_program(PLATCHK tests/dos/platform_check.cpp
    src/dosfs/dos_path-dos.cpp
    src/dosfs/host_path.cpp
    src/dosfs/fault.cpp
    src/dosfs/files.cpp
    src/dosfs/files-dos.cpp
    src/dosfs/folder.cpp
    src/dosfs/folder-dos.cpp
    src/dosfs/int21_calls-dos.cpp
    src/dosfs/text_reader.cpp
    src/dosfs/threads-dos.cpp
    src/dosfs/clock-dos.cpp
    src/dosrt/dos_errors.cpp)
  add_test(NAME dos.platform
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/dos/platform_check.sh ${dos_test_folder}/platform
            ${CMAKE_BINARY_DIR}/PLATCHK.EXE ${CMAKE_SOURCE_DIR}/tests/dos/run_in_dosbox)
  set_tests_properties(dos.platform PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
                       PASS_REGULAR_EXPRESSION "platform checks passed")

  # A program that starts itself as a child, under a header that asks for all memory.
  veldrix_dos_program(EXECCHK tests/dos/child_program_check.cpp
    src/dosfs/child_program-dos.cpp
    src/dosrt/dos_errors.cpp)
  add_test(NAME dos.child_program
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/dos/child_program_check.sh ${dos_test_folder}/child_program
            ${CMAKE_BINARY_DIR}/EXECCHK.EXE ${CMAKE_SOURCE_DIR}/tests/dos/run_in_dosbox)
  set_tests_properties(dos.child_program PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
                       PASS_REGULAR_EXPRESSION "child program checks passed")
endif()

# veldrix-<version>-dos.zip, for DOS users (packaging/dos/make-zip.cmake says what it
# holds): cmake --build build-dos --target dos_zip
set(VELDRIX_DOS_ZIP ${CMAKE_BINARY_DIR}/veldrix-${PROJECT_VERSION}-dos.zip)
add_custom_command(OUTPUT ${VELDRIX_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${CMAKE_BINARY_DIR}/VELDRIX.EXE -DSOURCE=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${VELDRIX_DOS_ZIP} -P ${CMAKE_SOURCE_DIR}/packaging/dos/make-zip.cmake
  DEPENDS VELDRIX_elf packaging/dos/README.TXT packaging/dos/make-zip.cmake LICENSE
  VERBATIM)
add_custom_target(dos_zip DEPENDS ${VELDRIX_DOS_ZIP})

if(VELDRIX_TESTS)
  # VELDRIX.EXE with the fault seam on its command line (tests/dos/fault_run.cpp), for
  # the recovery tests under DOSBox that tests/dos_program_posix_test.cpp runs.
  get_target_property(veldrix_dos_sources VELDRIX_elf SOURCES)
  list(REMOVE_ITEM veldrix_dos_sources src/run/main.cpp)
  veldrix_dos_program(VXKILL EXCLUDE_FROM_ALL tests/dos/fault_run.cpp ${veldrix_dos_sources})
  target_compile_definitions(VXKILL_elf PRIVATE ${VELDRIX_VERSION_DEFINITIONS})
endif()
