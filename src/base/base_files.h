// The base a command of veldrix-base works on: found as veldrix finds it, or in the
// folder that --dir names, and its files read whole. Each failure has said its line
// (base/output.h) when these return false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/dos_path.h"
#include "msgbase/location.h"

namespace veldrix::base {

// Each base file is read whole. No sound base comes near this size (a header cannot
// point past block 65535, some 8 MiB into .DAT), so a bigger file is refused unread.
inline constexpr std::uint64_t kMaxBaseFileSize = std::uint64_t{64} << 20;

// The base's files of `conference`: in `directory`, or where VELDRIX.CFG and SFNODE.DAT
// say.
bool locate_base(const std::optional<std::string>& directory, std::int16_t conference,
                 dosfs::PathResolver& resolver, msgbase::MessageBase& base);

// Reads a base file whole; `when_missing` (if given) is the line for a file that does
// not exist.
bool load_base_file(const msgbase::BaseFile& file, std::vector<std::uint8_t>& bytes,
                    const std::string& when_missing = {});

// The .PTR file; without it the conference has no base.
bool load_headers(std::int16_t conference, const msgbase::BaseFile& ptr,
                  std::vector<std::uint8_t>& bytes);

}  // namespace veldrix::base
