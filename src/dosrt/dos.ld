/* A DOS program of the small model. The code segment starts at the load module's
   start with the start-up code; the data segment (read-only data, data, the
   constructors' table, then the zeroed data) follows it at the next paragraph, and
   both count their offsets from 0. The heap lies between the zeroed data and the
   stack, which grows down from the data segment's end. mz_exe.pl writes the .EXE
   header from the symbols set here. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .text 0 : AT(0) {
    KEEP(*(.startup))
    *(.text .text.*)
  }
  __code_size = SIZEOF(.text);
  __data_load = ALIGN(__code_size, 16);
  /* The segment holds 64 KB; past 60 KB the build fails, so that growth is seen while
     there is still room to act on it. */
  ASSERT(__code_size <= 60 * 1024, "the code segment passes its budget of 60 KB")

  .data 0 : AT(__data_load) {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(2);
  }
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __data_size = __bss_end;
  __stack_top = 0xFFF0;
  __stack_size = 0x3000;
  __heap_start = __bss_end;
  __heap_end = __stack_top - __stack_size;
  ASSERT(__heap_end > __heap_start + 0x1000, "the data segment leaves no room for a heap")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
  }
}
