// EXECCHK.EXE: child programs under DOSBox. Run as `EXECCHK.EXE FOLDER`, FOLDER being
// where the .EXE lies as DOS names it, it starts itself as a child, which then runs as
// `EXECCHK.EXE EXIT n` (installs its own Ctrl-C and critical-error handlers and ends
// with status n) or `EXECCHK.EXE COUNT text` (ends with the length of text);
// child_program_check.sh runs it under a header that asks for all memory. Each check
// prints its name when it fails; the ERRORLEVEL is the number of failures.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dosfs/child_program.h"
#include "dosrt/dos_calls.h"

namespace {

using veldrix::dosfs::own_program_folder;
using veldrix::dosfs::run_child_program;

int failures = 0;

void check(bool passed, const char* what) {
  if (passed) return;
  std::printf("failed: %s\r\n", what);
  ++failures;
}

std::uint32_t interrupt_vector(std::uint8_t number) {
  DosRegisters registers;
  registers.eax = 0x3500u | number;
  dos_int21(&registers);
  return veldrix::dosrt::far_pointer(registers.es, static_cast<std::uint16_t>(registers.ebx));
}

// The paragraphs of the largest block DOS could still allocate.
std::uint16_t largest_free_block() {
  DosRegisters registers;
  registers.eax = 0x4800;
  registers.ebx = 0xFFFF;
  dos_int21(&registers);
  return static_cast<std::uint16_t>(registers.ebx);
}

// The size of the program's own block, from the memory control block before its PSP.
std::uint16_t own_block_paragraphs() {
  std::uint16_t size = 0;
  dos_copy_from_far(&size, veldrix::dosrt::far_pointer(dos_psp_segment - 1, 3), sizeof size);
  return size;
}

int run_child(const char* mode) {
  int status = 0;
  return run_child_program(own_program_folder() + "EXECCHK.EXE", mode, status) == 0 ? status : -1;
}

// Patterns on the stack, at the top of the data segment where the program's block
// ends, and in the heap: a child loaded over any of it would change them.
bool pattern_intact(const unsigned char* bytes, std::size_t count, unsigned char seed) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i)) return false;
  }
  return true;
}

void fill_pattern(unsigned char* bytes, std::size_t count, unsigned char seed) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
}

void check_memory_given_back() {
  check(own_block_paragraphs() == dos_data_segment + 0x1000 - dos_psp_segment,
        "the program's block ends with its data segment");
}

void check_children_run() {
  dos_install_stop_handlers();
  const std::uint32_t on_break = interrupt_vector(0x23);
  const std::uint32_t on_critical_error = interrupt_vector(0x24);
  unsigned char on_stack[256];
  fill_pattern(on_stack, sizeof on_stack, 3);
  std::vector<unsigned char> on_heap(20000);
  fill_pattern(on_heap.data(), on_heap.size(), 11);
  const std::uint16_t free_before = largest_free_block();

  check(run_child("EXIT 7") == 7, "a child's exit status");
  check(pattern_intact(on_stack, sizeof on_stack, 3), "the stack after a child");
  check(pattern_intact(on_heap.data(), on_heap.size(), 11), "the heap after a child");
  check(interrupt_vector(0x23) == on_break && interrupt_vector(0x24) == on_critical_error,
        "our Ctrl-C and critical-error handlers after a child");
  check(largest_free_block() == free_before, "a child's memory given back");
  check(run_child("EXIT 42") == 42, "a second child");
}

void check_command_tails() {
  std::string longest = "COUNT ";
  longest.append(125 - longest.size(), 'x');
  check(run_child(longest.c_str()) == 125 - 6, "the longest command tail reaches the child whole");
  int status = 0;
  check(run_child_program(own_program_folder() + "EXECCHK.EXE", longest + "x", status) == E2BIG,
        "a command tail too long for the PSP");
}

void check_failed_starts() {
  struct Case {
    std::string program;
    int error;
  };
  const Case cases[] = {
      {own_program_folder() + "NOSUCH.EXE", ENOENT},
      {"C:\\NOWHERE\\EXECCHK.EXE", ENOENT},
  };
  for (const Case& c : cases) {
    int status = -1;
    check(run_child_program(c.program, "EXIT 1", status) == c.error && status == -1, c.program.c_str());
  }
  // With all memory taken, the child has none to load into.
  DosRegisters take;
  take.eax = 0x4800;
  take.ebx = largest_free_block();
  const bool taken = veldrix::dosrt::call_dos(take) == 0;
  int status = 0;
  check(taken && run_child_program(own_program_folder() + "EXECCHK.EXE", "EXIT 1", status) == ENOMEM,
        "no memory for a child");
  DosRegisters give_back;
  give_back.eax = 0x4900;
  give_back.es = static_cast<std::uint16_t>(take.eax);
  if (taken) veldrix::dosrt::call_dos(give_back);
}

// A tail as DOS passes it ends with a carriage return after the length byte's count.
bool tail_ends_with_return() {
  std::uint8_t length = 0;
  char end = 0;
  dos_copy_from_far(&length, veldrix::dosrt::far_pointer(dos_psp_segment, 0x80), 1);
  dos_copy_from_far(&end, veldrix::dosrt::far_pointer(dos_psp_segment, 0x81 + length), 1);
  return end == '\r';
}

int as_child(char** argv) {
  if (std::strcmp(argv[1], "COUNT") == 0) return tail_ends_with_return() ? static_cast<int>(std::strlen(argv[2])) : 255;
  dos_install_stop_handlers();
  int status = 255;
  std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return as_child(argv);
  check(argc == 2, "the command line: EXECCHK.EXE FOLDER");
  if (argc != 2) return failures;
  const std::string folder = own_program_folder();
  check(folder == argv[1], "the program's own folder");
  check_memory_given_back();
  check_children_run();
  check_command_tails();
  check_failed_starts();
  if (failures == 0) std::printf("child program checks passed\r\n");
  return failures;
}
