// The board beside veldrix: a caller's message appended as the board itself posts one,
// numbered from the files' sizes at that moment, its header, index record and blocks
// each appended to the end of its file, and no lock taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace veldrix::testing {

// Appends a one-block message from `from` with `text` (at most 127 characters) to
// conference `conference`'s base in `message_folder`.
void post_as_the_board(const std::filesystem::path& message_folder, std::int16_t conference,
                       const std::string& from, const std::string& text);

}  // namespace veldrix::testing
