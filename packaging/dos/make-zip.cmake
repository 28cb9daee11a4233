# Makes the DOS ZIP at build time (cmake -P), every name in it 8.3 and in capitals, as
# DOS shows them:
#   -DPROGRAMS=build-dos -DSOURCE=<checkout> -DOUTPUT=veldrix-<version>-dos.zip
# It holds VELDRIX.EXE and VXBASE.EXE (which VELDRIX.EXE starts for its steps on the
# message base, and finds beside itself), VXCHECK.EXE (the base's check), README.TXT and LICENSE.TXT (CR LF line ends, ASCII only: DOS
# shows any other byte in its own code page), and the example board and door under
# EXAMPLE\BOARD and EXAMPLE\DOOR.
cmake_minimum_required(VERSION 3.25)
get_filename_component(output_folder "${OUTPUT}" DIRECTORY)
set(stage "${output_folder}/dos-zip")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/EXAMPLE/BOARD/C/BBS/MSGS" "${stage}/EXAMPLE/DOOR")

function(dos_text source name)
  file(READ "${source}" text)
  if(NOT text MATCHES "^[\t\n\r -~]*$")
    message(FATAL_ERROR "${source} holds a byte that is not printable ASCII")
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${stage}/${name}" "${text}")
endfunction()

foreach(program VELDRIX.EXE VXBASE.EXE VXCHECK.EXE)
  file(COPY_FILE "${PROGRAMS}/${program}" "${stage}/${program}")
endforeach()
dos_text("${SOURCE}/packaging/dos/README.TXT" README.TXT)
dos_text("${SOURCE}/LICENSE" LICENSE.TXT)
foreach(file SFNODE.DAT SFMCONF.DAT)
  file(COPY_FILE "${SOURCE}/examples/board/c/BBS/${file}" "${stage}/EXAMPLE/BOARD/C/BBS/${file}")
endforeach()
# The door's files are DOS text already.
foreach(file VELDRIX.CFG SDMSG.1 SDMSG.2 SDMSG.3)
  file(COPY_FILE "${SOURCE}/examples/door/${file}" "${stage}/EXAMPLE/DOOR/${file}")
endforeach()

file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip
          VELDRIX.EXE VXBASE.EXE VXCHECK.EXE README.TXT LICENSE.TXT EXAMPLE
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not make ${OUTPUT} (status ${status})")
endif()
