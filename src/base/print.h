// How `list` and `read` show a message base. Text from the board is shown in UTF-8;
// the line-break byte of message text is shown as a line end, and every other control
// byte, of a header field or of the text, as its Unicode control picture, so that each
// field keeps to its line and nothing stored reaches the terminal as a command.
#pragma once

#include <cstdio>

#include "base/stored_base.h"

namespace veldrix::base {

// One aligned row per whole header of .PTR, under a row of titles: its place in the
// file, date stamp, from, to, subject, block count, first flag byte and short name.
void print_table(std::FILE* out, Bytes ptr);

// One JSON object per line and message, with every header and index field.
// REQUIRES: .IDX holds a whole index record for every whole header.
void print_json_lines(std::FILE* out, Bytes ptr, Bytes idx);

// The header's fields, a blank line and the text.
void print_message(std::FILE* out, std::span<const std::uint8_t, msgbase::kHeaderSize> header,
                   const MessageText& text);

}  // namespace veldrix::base
