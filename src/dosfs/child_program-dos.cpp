// Child programs through int 21h 4B00h, which loads the program into the memory that
// this one leaves free (the runtime gives back all past its data segment), runs it and
// returns when it ends; 4Dh then tells how it ended. When it ends, DOS puts back the
// Ctrl-C and critical-error vectors that it saved in the child's PSP, which are ours.
#include "dosfs/child_program.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/little_endian.h"
#include "dosrt/dos_calls.h"

namespace veldrix::dosfs {
namespace {

using dosrt::far_pointer;
using dosrt::offset_of;

// The parameter block of 4B00h: the environment's segment (0: a copy of ours), then
// far pointers to the command tail and to the two FCBs that DOS copies into the PSP.
constexpr std::size_t kParameterBlockSize = 14;
constexpr std::size_t kEnvironmentAt = 0;
constexpr std::size_t kTailAt = 2;
constexpr std::size_t kFirstFcbAt = 6;
constexpr std::size_t kSecondFcbAt = 10;

// The command tail: a length byte, then at most 126 characters (a blank and the
// arguments) ended by a carriage return, as it lies at 80h of the child's PSP.
constexpr std::size_t kTailSize = 128;
constexpr std::size_t kLongestTail = kTailSize - 2;

// An FCB of no file: drive 0, a name and extension of blanks.
constexpr std::size_t kFcbSize = 37;
constexpr std::size_t kFcbNameAt = 1;
constexpr std::size_t kFcbNameLength = 11;

constexpr std::uint32_t kExecCarry = 0x10000;
constexpr std::uint16_t kEnvironmentSegmentAt = 0x2C;  // in the PSP

std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t byte = 0;
  dos_copy_from_far(&byte, far_pointer(segment, offset), 1);
  return byte;
}

std::uint32_t near_far_pointer(const void* pointer) {
  return far_pointer(dos_data_segment, static_cast<std::uint16_t>(offset_of(pointer)));
}

}  // namespace

int run_child_program(const std::string& program, const std::string& arguments, int& exit_status) {
  if (arguments.size() >= kLongestTail) return E2BIG;
  std::array<std::uint8_t, kTailSize> tail{};
  std::size_t length = 0;
  if (!arguments.empty()) {
    tail[1] = ' ';
    std::memcpy(&tail[2], arguments.data(), arguments.size());
    length = arguments.size() + 1;
  }
  tail[0] = static_cast<std::uint8_t>(length);
  tail[1 + length] = '\r';
  std::array<std::uint8_t, kFcbSize> blank_fcb{};
  std::memset(&blank_fcb[kFcbNameAt], ' ', kFcbNameLength);
  std::array<std::uint8_t, kParameterBlockSize> parameters{};
  put_u16(parameters, kEnvironmentAt, 0);
  put_u32(parameters, kTailAt, near_far_pointer(tail.data()));
  put_u32(parameters, kFirstFcbAt, near_far_pointer(blank_fcb.data()));
  put_u32(parameters, kSecondFcbAt, near_far_pointer(blank_fcb.data()));

  const std::uint32_t result = dos_exec(program.c_str(), parameters.data());
  if ((result & kExecCarry) != 0) return dosrt::errno_from_dos(static_cast<int>(result & 0xFFFF));
  DosRegisters ending;
  ending.eax = 0x4D00;  // AL the child's exit status, AH how it ended
  dos_int21(&ending);
  exit_status = static_cast<int>(ending.eax & 0xFF);
  return 0;
}

// DOS 3 and later put after the environment's strings ("NAME=value", each ended by a
// zero, and an empty one last) a count of 1 and the full path of the program's file.
std::string own_program_folder() {
  std::uint16_t environment = 0;
  dos_copy_from_far(&environment, far_pointer(dos_psp_segment, kEnvironmentSegmentAt), sizeof environment);
  std::uint16_t at = 0;
  while (far_byte(environment, at) != 0) {
    while (far_byte(environment, at++) != 0) {
    }
  }
  ++at;
  if (far_byte(environment, at) == 0 && far_byte(environment, at + 1) == 0) return "";
  at += 2;
  std::string path;
  for (char c; (c = static_cast<char>(far_byte(environment, at++))) != '\0';) path += c;
  return path.substr(0, path.find_last_of('\\') + 1);
}

}  // namespace veldrix::dosfs
