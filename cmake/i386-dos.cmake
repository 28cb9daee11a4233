# Cross-builds the DOS program VELDRIX.EXE: real-mode code for a 386 or later, of the
# small model (code in one 64 KB segment, data, heap and stack in another), made with
# Debian's clang, lld, nasm and binutils:
#   cmake -S . -B build-dos --toolchain cmake/i386-dos.cmake && cmake --build build-dos
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(VELDRIX_DOS ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_ASM_NASM_COMPILER nasm REQUIRED)
find_program(CMAKE_LINKER NAMES ld.lld ld.lld-14 REQUIRED)
find_program(CMAKE_OBJCOPY objcopy REQUIRED)
find_program(CMAKE_NM nm REQUIRED)
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)

# Code as small as it goes, that runs in real mode with the 32-bit registers: arguments in registers, and
# small values such as a dosfs::Error returned in them (-freg-struct-return), no
# exceptions, no RTTI, nothing the hosted C++ library would have to supply, each
# function in a section of its own for the linker to drop what no one calls, and the
# whole program optimised at the link (-flto, by ld.lld), which takes a seventh off the
# code that the segment must hold. The stack is kept aligned to 4 bytes, not 16: the
# code is plain i386 without SSE, whose widest values need no more, and the realigning
# of each frame for 16 costs some 1.5 KB of code.
set(CMAKE_CXX_FLAGS_INIT "-Oz -m16 -march=i386 -mregparm=3 -freg-struct-return -mstack-alignment=4 -ffreestanding -fno-exceptions -fno-rtti \
-fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector \
-fno-threadsafe-statics -ffunction-sections -fdata-sections -flto")
# The compiler's checks build objects only: there is no C library to link against. Both
# segments count their offsets from 0, so the sections' addresses overlap by design.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> -m elf_i386 --gc-sections --no-check-sections -nostdlib -z noexecstack <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
