// Turns one message file into an OutgoingMessage.
//
// The file's head is six lines, each read whole: line 2 is the addressee (cut to 28
// characters), line 5 the subject (cut to 38); lines 1, 3, 4 and 6 are read past. A
// head line the file does not have reads as empty. From line 7 on the text is cut into
// text blocks of 127 characters, each line feed stored as the line-break byte, blocks
// running on across line ends; at most 10 blocks (1,270 characters) are read, the rest
// of the file is left untouched (count_text_left() counts it, for a verbose run). The
// closing blocks follow. A head line longer than the reader's bound ends the file
// there, with the reader's read_error() telling why: the caller refuses such a file,
// as one it cannot read.
#pragma once

#include "common/message.h"
#include "dosfs/text_reader.h"

namespace veldrix::intake {

// Rebuilds `message` from the file open in `file`.
void read_message_file(dosfs::DosTextReader& file, const RunSettings& settings,
                       OutgoingMessage& message);

// The text from where `file` stands, as a message file's text is read: into text
// blocks of 127 characters, each line feed stored as the line-break byte, blocks
// running on across line ends, at most 10 of them; what follows is not read. Every
// block after the last one filled is zero, and no closing block is added.
void read_text_blocks(dosfs::DosTextReader& file, OutgoingMessage& message);

// Fills `block` from `file`; true when the file ended before the block was full.
bool fill_text_block(dosfs::DosTextReader& file, TextBlock& block);

// After read_message_file(): the characters of the file's text that did not fit its
// text blocks, counted as the blocks would have held them (carriage returns left out,
// the text ending at byte 26); 0 when the whole text fitted. At most `most` are
// counted, and read: more reads as most + 1.
std::size_t count_text_left(dosfs::DosTextReader& file, std::size_t most);

}  // namespace veldrix::intake
