# Writes one file of the Windows ZIP at build time (cmake -P):
#   -DMODE=text -DINPUT=packaging/windows/README.txt -DOUTPUT=README.txt
#     the text with CRLF line ends and a UTF-8 byte order mark: Notepad before
#     Windows 10 shows bare line feeds as one long line, and reads UTF-8 without the
#     mark as the ANSI code page.
#   -DMODE=batch -DINPUT=packaging/windows/TRY.BAT -DOUTPUT=TRY.BAT
#     the batch file with CRLF line ends and no mark, which cmd.exe would take for
#     part of the first command.
#   -DMODE=html -DMANDOC=mandoc -DINPUT=man/veldrix.1 -DOUTPUT=veldrix.html
#     the manual page as HTML. A page it refers to that lies beside it links to that
#     page's HTML beside this one; any other (flock(2)) to the Linux manual online.
cmake_minimum_required(VERSION 3.25)  # "text" below is a word, not the variable
if(MODE STREQUAL "text" OR MODE STREQUAL "batch")
  file(READ "${INPUT}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(byte_order_mark "")
  if(MODE STREQUAL "text")
    string(ASCII 239 187 191 byte_order_mark)
  endif()
  file(WRITE "${OUTPUT}" "${byte_order_mark}${text}")
elseif(MODE STREQUAL "html")
  get_filename_component(output_folder "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_folder}")  # file(WRITE) makes it, OUTPUT_FILE does not
  get_filename_component(page_folder "${INPUT}" DIRECTORY)
  get_filename_component(page "${INPUT}" NAME)
  execute_process(
    COMMAND "${MANDOC}" -T html "-Oman=%N.html;https://man7.org/linux/man-pages/man%S/%N.%S.html"
            "${page}"
    WORKING_DIRECTORY "${page_folder}"
    OUTPUT_FILE "${OUTPUT}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "mandoc could not make ${OUTPUT} from ${INPUT} (status ${status})")
  endif()
else()
  message(FATAL_ERROR "windows-text.cmake: MODE must be text, batch or html")
endif()
