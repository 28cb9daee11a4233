// What the run takes from the host BBS's own files.
//
// SFNODE.DAT: of its first 512 bytes only message_path is read, a length byte at 105
// and up to 127 characters at 106 (a length above 127 counts as 127; a zero byte ends
// it early); it names the folder of the message base.
//
// SFMCONF.DAT: 128-byte records, conference k at 128 * (k - 1). Of the record two
// fields are read: the flag byte at 2 and the short name. The host stores the
// conference's name as a counted string at 112, but the short name is taken from
// offset 113 past the length byte, up to 8 bytes or a zero byte, so a short name can
// carry what follows a shorter name in the record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "dosfs/error.h"

namespace veldrix::config {

inline constexpr const char* kNodeFileName = "SFNODE.DAT";
inline constexpr const char* kConferenceFileName = "SFMCONF.DAT";
inline constexpr std::size_t kNodeHeadSize = 512;
inline constexpr std::size_t kConferenceRecordSize = 128;

// The message directory from the head of SFNODE.DAT (bytes past its end count as
// zero), always ending in a backslash.
std::string message_directory_from_node(std::span<const std::uint8_t> node_head);

// Where the record that decides `conference` starts in a SFMCONF.DAT of `file_size`
// bytes: conference k's record, or the last whole one when the file has fewer; none
// for a conference of 0 or below, or a file without a whole record.
std::optional<std::uint64_t> conference_record_offset(std::int16_t conference,
                                                      std::uint64_t file_size);

// Sets the conference flag and short name from a flagged record.
void apply_conference_record(std::span<const std::uint8_t, kConferenceRecordSize> record,
                             RunSettings& settings);

// A look-up through the file system: the host path it read, and 0, or ENOENT when the
// file does not exist (the settings then stay as they were), or why it could not be
// read, kNotRegularFile for a FIFO or a device.
struct HostFileRead {
  std::string path;
  dosfs::Error error{};
};
HostFileRead lookup_message_directory(dosfs::PathResolver& resolver, RunSettings& settings);
HostFileRead lookup_conference(dosfs::PathResolver& resolver, RunSettings& settings);

// Both look-ups where `settings.host_directory` says, for the message directory and the
// conference's flag and short name; a file that is not there leaves its part as it
// was. The line that ends the run (without the program's name) when one exists but
// cannot be read.
std::optional<std::string> read_host_files(dosfs::PathResolver& resolver, RunSettings& settings);

}  // namespace veldrix::config
