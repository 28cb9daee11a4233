// The checks a run makes once the settings and the host's files have told it where
// everything lies, and before it reads a message file. A configuration that names a
// drive the environment does not map, or that puts the message base in the host's
// root folder, cannot be what the sysop meant: posting anyway would write the board's
// messages where the board never looks. Such a run does not start.
#pragma once

#include <optional>
#include <string>

#include "common/message.h"
#include "dosfs/dos_path.h"

namespace veldrix::run {

// The run did not start: a usage error, or a configuration refused here.
inline constexpr int kExitConfiguration = 2;

// The one line for stderr (ending in a line feed) that refuses the run, or none when
// it may go on. Refused, in this order:
//  - a path on an unmapped drive (VELDRIX_DRIVE_X unset, empty, or not naming a
//    folder): the first one `resolver` met, named with its variable;
//  - a message directory that resolves to "/", as "\" (and so an empty message path
//    in SFNODE.DAT) does when no mapped drive holds the current folder.
// Call it with the run's own resolver, made without a warnings sink so that this is
// the only line, after the look-ups and after the base files were located. It
// resolves the host and the message directory once more itself, so that nothing the
// run relies on escapes it whatever the order.
std::optional<std::string> configuration_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings);

// For --verbose: the line (ending in a line feed) telling that SFNODE.DAT is not where
// the host directory resolves, so the message base is looked for in the current
// folder; none when it is there, or when its drive is unmapped (then the run is
// refused instead).
std::optional<std::string> missing_node_note(dosfs::PathResolver& resolver,
                                             const RunSettings& settings);

}  // namespace veldrix::run
