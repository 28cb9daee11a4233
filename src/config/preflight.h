// The checks a run makes once the settings and the host's files have told it where
// everything lies, and before it reads a message file. A configuration that names a
// drive the environment does not map, or that puts the message base in the host's
// root folder, cannot be what the sysop meant: posting anyway would write the board's
// messages where the board never looks. Such a run does not start. Nor does one whose
// host directory holds no SFNODE.DAT, unless the current folder already holds the
// conference's base: a drive variable pointing one folder off would otherwise start a
// new base in the door folder, which the board never reads, and take the queue away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"

namespace veldrix::config {

// The one line for stderr (ending in a line feed) that refuses the run, or none when
// it may go on. Refused, in this order:
//  - a path on an unmapped drive (VELDRIX_DRIVE_X unset, empty, or not naming a
//    folder): the first one `resolver` met, named with its variable;
//  - a message directory that resolves to "/", as "\" (and so an empty message path
//    in SFNODE.DAT) does when no mapped drive holds the current folder;
//  - no SFNODE.DAT where the host directory resolves, and no base to fall back on in
//    the current folder (see missing_board_refusal()).
// Call it with the run's own resolver, made without a warnings sink so that this is
// the only line, after the look-ups and after the base files were located. It
// resolves the host and the message directory once more itself, so that nothing the
// run relies on escapes it whatever the order. The line starts with "`program`: ".
std::optional<std::string> configuration_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings,
                                                 std::string_view program = "veldrix");

// Why no base can be found when SFNODE.DAT is not where the host directory resolves
// and the current folder holds none of SFMSGnn.PTR, .IDX and .DAT of
// `settings.conference`, in words for a line after the program's name (no line end);
// none when SFNODE.DAT is there, when such a base is (a setup that keeps it beside the
// door on purpose), or when the host's drive is unmapped (refused for that instead).
std::optional<std::string> missing_board_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings);

// For --verbose: the line (ending in a line feed) telling that SFNODE.DAT is not where
// the host directory resolves, so the base that the current folder holds is used;
// none when it is there, or when its drive is unmapped (then the run is refused
// instead).
std::optional<std::string> missing_node_note(dosfs::PathResolver& resolver,
                                             const RunSettings& settings);

}  // namespace veldrix::config
