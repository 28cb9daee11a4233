#include "dosfs/int21_calls.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/little_endian.h"
#include "dosrt/dos_calls.h"

namespace veldrix::dosfs::dos {
namespace {

using dosrt::call_dos_errno;
using dosrt::offset_of;

// The disk transfer area of the searches: DOS keeps its place in the search here.
std::array<std::uint8_t, 43> search_area;

// Where the search area holds what it found.
constexpr std::size_t kAttributesAt = 0x15;
constexpr std::size_t kTimeAt = 0x16;
constexpr std::size_t kDateAt = 0x18;
constexpr std::size_t kSizeAt = 0x1A;
constexpr std::size_t kNameAt = 0x1E;

void take_entry(DirectoryEntry& entry) {
  entry.attributes = search_area[kAttributesAt];
  entry.time = get_u16(search_area, kTimeAt);
  entry.date = get_u16(search_area, kDateAt);
  entry.size = get_u32(search_area, kSizeAt);
  std::memcpy(entry.name, &search_area[kNameAt], sizeof entry.name);
  entry.name[sizeof entry.name - 1] = '\0';
}

int search(std::uint32_t function, const char* pattern, std::uint32_t attributes, DirectoryEntry& entry) {
  DosRegisters set_area;
  set_area.eax = 0x1A00;
  set_area.edx = offset_of(search_area.data());
  dos_int21(&set_area);
  DosRegisters registers;
  registers.eax = function;
  registers.ecx = attributes;
  registers.edx = offset_of(pattern);
  if (const int error = call_dos_errno(registers)) return error;
  take_entry(entry);
  return 0;
}

}  // namespace

int find_first(const std::string& pattern, bool folders, DirectoryEntry& entry) {
  constexpr std::uint32_t kHiddenAndSystem = 0x06;
  return search(0x4E00, pattern.c_str(), kHiddenAndSystem | (folders ? kDirectoryAttribute : 0), entry);
}

int find_next(DirectoryEntry& entry) { return search(0x4F00, nullptr, 0, entry); }

int folder_error(const std::string& path) {
  DosRegisters registers;
  registers.eax = 0x4300;  // the attributes of the file or folder
  registers.edx = offset_of(path.c_str());
  if (const int error = call_dos_errno(registers)) return error;
  return (registers.ecx & kDirectoryAttribute) != 0 ? 0 : ENOTDIR;
}

int full_path(const std::string& path, std::string& full) {
  char buffer[128] = {};
  DosRegisters registers;
  registers.eax = 0x6000;
  registers.esi = offset_of(path.c_str());
  registers.edi = offset_of(buffer);
  if (const int error = call_dos_errno(registers)) return error;
  buffer[sizeof buffer - 1] = '\0';
  full = buffer;
  return 0;
}

FileIdentity identity_of(const std::string& full, const DirectoryEntry& entry) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a of the full path
  for (const char c : full) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  const std::uint64_t drive = full.size() > 1 && full[1] == ':' ? static_cast<unsigned char>(full[0]) : 0;
  const std::int64_t modified =
      seconds_since_1970(1980 + (entry.date >> 9), (entry.date >> 5) & 0x0F, entry.date & 0x1F, entry.time >> 11,
                         (entry.time >> 5) & 0x3F, (entry.time & 0x1F) * 2);
  return {drive, hash, entry.size, modified, 0};
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, in eras of 400
// years.
std::int64_t seconds_since_1970(int year, int month, int day, int hour, int minute, int second) {
  year -= month <= 2 ? 1 : 0;
  const int era = year / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = std::int64_t{era} * 146097 + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

int seek(std::uint16_t handle, std::uint8_t from, std::uint32_t offset, std::uint32_t& position) {
  DosRegisters registers;
  registers.eax = 0x4200u | from;
  registers.ebx = handle;
  registers.ecx = offset >> 16;
  registers.edx = offset & 0xFFFF;
  if (const int error = call_dos_errno(registers)) return error;
  position = ((registers.edx & 0xFFFF) << 16) | (registers.eax & 0xFFFF);
  return 0;
}

int close(std::uint16_t handle) {
  DosRegisters registers;
  registers.eax = 0x3E00;
  registers.ebx = handle;
  return call_dos_errno(registers);
}

}  // namespace veldrix::dosfs::dos
