// What the DOS program's runtime and platform layer call in start.asm: DOS and its
// drivers through their interrupts, memory outside the data segment, the stop
// handlers. For src/dosrt/ and the -dos files of src/dosfs/ only.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The registers of an interrupt call, in and out. DS and ES left at 0 stand for the
// program's data segment.
struct DosRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  std::uint16_t ds = 0;
  std::uint16_t es = 0;
  std::uint16_t flags = 0;
};

void dos_int21(DosRegisters* registers);
void dos_int2f(DosRegisters* registers);
// A far call to `segment_offset` (segment in the high half) with these registers.
void dos_far_call(DosRegisters* registers, std::uint32_t segment_offset);

void dos_copy_from_far(void* to, std::uint32_t segment_offset, std::uint32_t count);
void dos_copy_to_far(std::uint32_t segment_offset, const void* from, std::uint32_t count);

// Ctrl-C and Ctrl-Break counted, critical errors failing the call that met them.
void dos_install_stop_handlers();
unsigned dos_break_count();

// Runs the program at the ASCIIZ path `program` with the parameter block of int 21h
// 4B00h and returns when it ends: AX in the low half, the carry flag in bit 16.
std::uint32_t dos_exec(const char* program, const void* parameters);

[[noreturn]] void dos_exit(int status);

extern std::uint16_t dos_psp_segment;
extern std::uint16_t dos_data_segment;
}

namespace veldrix::dosrt {

inline constexpr std::uint16_t kCarryFlag = 1;

// Calls int 21h: 0, or DOS's error code (AX) when it sets the carry flag. The carry
// flag alone tells: DOS versions differ in what they leave in AX on success.
inline int call_dos(DosRegisters& registers) {
  dos_int21(&registers);
  return (registers.flags & kCarryFlag) != 0 ? static_cast<int>(registers.eax & 0xFFFF) : 0;
}

inline std::uint32_t far_pointer(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 16) | offset;
}

// The errno value that stands for a DOS error code.
int errno_from_dos(int dos_error);

// Calls int 21h: 0, or the errno value for DOS's error.
inline int call_dos_errno(DosRegisters& registers) { return errno_from_dos(call_dos(registers)); }

inline std::uint32_t offset_of(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Prints `text` on standard error and ends the program with `status`.
[[noreturn]] void fail(const char* text, int status);

// The largest block the heap can still hand out, in bytes: its untouched top, or its
// largest free block.
std::size_t heap_room();

}  // namespace veldrix::dosrt
