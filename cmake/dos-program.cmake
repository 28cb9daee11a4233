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

# The same core as on Linux and Windows, on the DOS platform layer, as two programs: its
# code does not fit one 64 KB segment. VELDRIX.EXE reads the settings and the queue and
# plans each part; VXBASE.EXE, beside it, takes each step on the message base (the
# transaction and its recovery), started by VELDRIX.EXE (run/base_steps-dos.cpp). DOS
# resolves its own paths, so the resolver's mapping onto host folders stays out, and
# so do --watch and --flagged (run/watch-dos.cpp and run/flag-dos.cpp say so). First
# the platform layer's files, which the check programs of the tests link too.
set(VELDRIX_DOS_FILES
  src/dosfs/dos_path-dos.cpp
  src/dosfs/host_path.cpp
  src/dosfs/fault.cpp
  src/dosfs/error.cpp
  src/dosfs/files.cpp
  src/dosfs/files-dos.cpp
  src/dosfs/folder.cpp
  src/dosfs/folder-dos.cpp
  src/dosfs/int21_calls-dos.cpp
  src/dosfs/log_folder-dos.cpp
  src/dosfs/text_reader.cpp
  src/dosfs/read_ahead-dos.cpp
  src/dosfs/threads-dos.cpp
  src/dosfs/clock-dos.cpp
  src/dosrt/dos_errors.cpp)
set(VELDRIX_DOS_CORE ${VELDRIX_DOS_FILES}
  src/common/counted_string.cpp
  src/common/formatted.cpp
  src/dosfs/lock.cpp
  src/dosfs/lock-dos.cpp
  src/dosfs/memory.cpp
  src/dosfs/memory-dos.cpp
  src/dosfs/privileges-dos.cpp
  src/dosfs/signals-dos.cpp
  src/dosfs/standard_streams-dos.cpp
  src/msgbase/records.cpp
  src/msgbase/base_shape.cpp
  src/msgbase/location.cpp
  src/msgbase/plan.cpp
  src/config/settings.cpp
  src/config/host_lookup.cpp
  src/msgbase/base_request.cpp)
set(VELDRIX_DOS_BASE_STEPS
  src/msgbase/chunk_sums.cpp
  src/msgbase/intent.cpp
  src/msgbase/intent_journal.cpp
  src/msgbase/interrupted_run.cpp
  src/msgbase/recovery.cpp
  src/msgbase/removals.cpp
  src/intake/queue_name.cpp
  src/msgbase/transaction.cpp
  src/run/base_step-dos.cpp)
veldrix_dos_program(VELDRIX ${VELDRIX_DOS_CORE}
  src/dosfs/child_program-dos.cpp
  src/intake/closing_blocks.cpp
  src/intake/message_reader.cpp
  src/intake/queue_name.cpp
  src/run/driver.cpp
  src/run/door_folders-dos.cpp
  src/run/queue_files.cpp
  src/run/queue_posting.cpp
  src/run/queue_rules.cpp
  src/run/run_account.cpp
  src/run/base_steps-dos.cpp
  src/run/watch-dos.cpp
  src/run/flag-dos.cpp
  src/run/queue_part.cpp
  src/run/run_report.cpp
  src/config/preflight.cpp
  src/config/root_checks-dos.cpp
  src/run/main.cpp
  src/run/status-dos.cpp
  src/run/usage-dos.cpp)
target_compile_definitions(VELDRIX_elf PRIVATE ${VELDRIX_VERSION_DEFINITIONS})
veldrix_dos_program(VXBASE ${VELDRIX_DOS_CORE} ${VELDRIX_DOS_BASE_STEPS}
  src/run/base_step_main-dos.cpp)
# VXCHECK.EXE, veldrix-base's check for a DOS sysop, its own program: VELDRIX.EXE has
# no room left for it. It reads the base as the checker's reader (base/check.h) asks.
veldrix_dos_program(VXCHECK ${VELDRIX_DOS_FILES}
  src/common/counted_string.cpp
  src/common/formatted.cpp
  src/dosfs/memory.cpp
  src/dosfs/memory-dos.cpp
  src/msgbase/records.cpp
  src/msgbase/base_shape.cpp
  src/msgbase/location.cpp
  src/msgbase/chunk_sums.cpp
  src/msgbase/intent.cpp
  src/msgbase/intent_journal.cpp
  src/msgbase/interrupted_run.cpp
  src/msgbase/interrupted_run_report.cpp
  src/intake/queue_name.cpp
  src/config/settings.cpp
  src/config/host_lookup.cpp
  src/config/preflight.cpp
  src/config/root_checks-dos.cpp
  src/base/base_check.cpp
  src/base/base_files.cpp
  src/base/check.cpp
  src/base/check_main-dos.cpp)

if(VELDRIX_TESTS)
  # The platform layer alone, under DOSBox, checked from both sides.
  veldrix_dos_program(PLATCHK tests/dos/platform_check.cpp ${VELDRIX_DOS_FILES})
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
  COMMAND ${CMAKE_COMMAND} -DPROGRAMS=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${VELDRIX_DOS_ZIP} -P ${CMAKE_SOURCE_DIR}/packaging/dos/make-zip.cmake
  DEPENDS VELDRIX_elf VXBASE_elf VXCHECK_elf packaging/dos/README.TXT packaging/dos/make-zip.cmake LICENSE
  VERBATIM)
add_custom_target(dos_zip DEPENDS ${VELDRIX_DOS_ZIP})

if(VELDRIX_TESTS)
  # VXBASE.EXE with the fault seam reachable (tests/dos/killed_step.cpp), for the
  # recovery tests under DOSBox that tests/dos_program_posix_test.cpp runs.
  veldrix_dos_program(VXKILL ${VELDRIX_DOS_CORE} ${VELDRIX_DOS_BASE_STEPS} tests/dos/killed_step.cpp)
  # A program run with its standard error in a file (tests/dos/stderr_to_file.cpp), for
  # the lines that those tests look for.
  veldrix_dos_program(ERRTO tests/dos/stderr_to_file.cpp
    src/dosfs/child_program-dos.cpp
    src/dosrt/dos_errors.cpp)
  # A program that syncs its files and waits to be killed (tests/dos/sync_check.cpp).
  veldrix_dos_program(SYNCCHK tests/dos/sync_check.cpp ${VELDRIX_DOS_FILES})
endif()
