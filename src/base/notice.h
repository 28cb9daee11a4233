// A notice that a script posts with `veldrix-base post`: its text and three header
// fields as given, turned into the message to append. Nothing here reads or writes a
// file.
//
// The text and the fields are UTF-8, turned into code page 437 by the table that
// shows the base (cp437.h), read backwards; a UTF-8 byte order mark opening the text
// is dropped. With `cp437` they are taken as the bytes they are. The text is then read
// as a message file's text is, as DOS text: a carriage return is dropped wherever it
// stands (so CR LF and LF both end a line), and a Ctrl-Z ends the text. It fills at
// most the 10 text blocks (kTextRoom characters, each line end counting one); a field
// holds at most its room in the header (30 characters for the names, 40 for the
// subject) and no control character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/message.h"

namespace veldrix::base {

inline constexpr std::size_t kTextRoom = kMaxTextBlocks * kBlockTextRoom;  // 1,270

struct NoticeInput {
  std::string_view text;
  std::string_view from;
  std::string_view to;
  std::string_view subject;
};

struct NoticeOptions {
  bool cp437 = false;    // the text and the fields are code page 437 already
  bool replace = false;  // a character without a code page 437 byte, or a control
                         // character in a field, becomes '?' instead of refused
  bool cut = false;      // a text or a field longer than its room is cut to it
};

struct Notice {
  OutgoingMessage message;  // its text blocks, no closing block
  // Why it cannot be posted as given, for a line after the program's name: where the
  // text or a field holds a character that has no place, or how much it is over its
  // room, or that the text is empty.
  std::optional<std::string> refusal;
};

Notice make_notice(const NoticeInput& input, const NoticeOptions& options);

}  // namespace veldrix::base
