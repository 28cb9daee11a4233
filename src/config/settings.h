// The settings file VELDRIX.CFG: six DOS text lines, each read whole.
//   1  the name messages are posted from (cut to 78 characters)
//   2  free, not used
//   3  the code line: "WALNUTS" within its first 79 characters adds the bonus block
//   4  the host directory, where SFNODE.DAT and SFMCONF.DAT lie (cut to 78 characters,
//      a backslash added; "\SF\" when the file has no line 4)
//   5  the conference number, decimal, kept as its low 16 bits
//   6  the delete option: on when the line starts with "y" or "Y"
// A line the file does not have reads as empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "dosfs/text_reader.h"

namespace veldrix::config {

inline constexpr const char* kSettingsFileName = "VELDRIX.CFG";

// Fills the settings the file itself gives; the host look-ups fill the rest.
void read_settings_lines(dosfs::DosTextReader& file, RunSettings& settings);

// Reads VELDRIX.CFG in the current folder into `settings`: 0; ENOENT when there is
// none (a folder of that name counts as none); or the errno of opening or reading it,
// kNotRegularFile for a FIFO or a device.
dosfs::Error read_settings_file(dosfs::PathResolver& resolver, RunSettings& settings);

// Blanks, tabs and line ends skipped, an optional sign, decimal digits up to the first
// other character (none gives 0); the low 16 bits of the number, as signed.
std::int16_t parse_conference_number(std::string_view line);

}  // namespace veldrix::config
