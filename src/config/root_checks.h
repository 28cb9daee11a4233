// What a run started by root looks at before it goes on as root, its folder being
// root's: the folders it works in and the files that tell it where the base lies, each
// root's alone as dosfs/root_safety.h says, so that no one else can have steered it.
// Each check gives the line that refuses the run (without the program's name), naming
// the first folder or file that fails and what to change, or `instead` of changing it
// (such as giving the folder to the board's user, whom the run then becomes); none when
// the run may go on, and always none when the process is not root (it has only its
// user's rights then) and on DOS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "msgbase/location.h"

namespace veldrix::config {

// The current folder, and every folder above it.
std::optional<std::string> door_refusal_as_root(std::string_view instead);

// The same for the folder at the host path `folder`.
std::optional<std::string> folder_refusal_as_root(const std::string& folder, std::string_view instead);

// The files whose contents say where the run writes: VELDRIX.CFG in the current folder
// when `settings_file`, and SFNODE.DAT and SFMCONF.DAT where the host directory of
// `settings` resolves, whether they are there or not.
std::optional<std::string> steering_refusal_as_root(dosfs::PathResolver& resolver,
                                                    const RunSettings& settings,
                                                    bool settings_file, std::string_view instead);

// The base's folder, every folder above it, and the folders that its four files, or
// the links that they are, lead through.
std::optional<std::string> base_refusal_as_root(const msgbase::MessageBase& base,
                                                std::string_view instead);

}  // namespace veldrix::config
